#!/usr/bin/python3
"""The peer of bench_render_labels: the same shapefile, frame, style and label field drawn
with Mapnik. Prints "<ms per frame> <labels placed>".

    bench_render_labels.py SHP WIDTH HEIGHT MINX MINY MAXX MAXY FIELD FRAMES
"""
import sys
import time
from xml.sax.saxutils import quoteattr

import mapnik

shp, w, h, minx, miny, maxx, maxy, field, frames = sys.argv[1:10]
w, h, frames = int(w), int(h), int(frames)
kind = sys.argv[10] if len(sys.argv) > 10 else "polygon"
geometry = ('<PolygonSymbolizer fill="#f2efe0"/><LineSymbolizer stroke="#8c8c8c" stroke-width="1"/>'
            if kind == "polygon" else '<MarkersSymbolizer fill="#c82828" width="7" height="7"/>')
xml = f"""<Map background-color="white" srs="+proj=longlat +datum=WGS84 +no_defs">
<Style name="g"><Rule>{geometry}</Rule></Style>
<Style name="t"><Rule><TextSymbolizer face-name="DejaVu Sans Book" size="12" fill="black">[{field}]</TextSymbolizer></Rule></Style>
<Layer name="l" srs="+proj=longlat +datum=WGS84 +no_defs"><StyleName>g</StyleName><StyleName>t</StyleName>
<Datasource><Parameter name="type">shape</Parameter><Parameter name="file">{shp}</Parameter></Datasource></Layer>
</Map>"""
m = mapnik.Map(w, h)
mapnik.load_map_from_string(m, xml)
m.zoom_to_box(mapnik.Box2d(float(minx), float(miny), float(maxx), float(maxy)))
labels = 0
start = time.perf_counter()
for _ in range(frames):
    image = mapnik.Image(w, h)
    detector = mapnik.LabelCollisionDetector(m)
    mapnik.render_with_detector(m, image, detector)
    labels = len(detector.boxes())
elapsed = time.perf_counter() - start
print(f"{elapsed * 1000 / frames:.3f} {labels}")
