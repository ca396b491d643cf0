# Builds the fuzz targets with clang and makes their seed corpora; sourced by scripts/test and
# scripts/fuzz. Seeds are made from the bundled sample by GDAL's tools and by our own writers.
quendel_fuzz_build() {  # build-dir
  local dir="$1"
  CC=clang CXX=clang++ cmake -S "$QUENDEL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUENDEL_FUZZ=ON -DQUENDEL_TESTS=OFF >/dev/null && cmake --build "$dir" -j "$(nproc)"
}

quendel_fuzz_seeds() {  # build-dir; writes build-dir/seeds/<target>/
  local dir
  dir="$(cd "$1" && pwd)"
  local data="$QUENDEL_ROOT/data/naturalearth" tool="$dir/fuzz_seed_tool" q="$dir/quendel"
  local work="$dir/seeds/.work"
  rm -rf "$dir/seeds" && mkdir -p "$work"
  for t in $QUENDEL_FUZZ_TARGETS; do
    mkdir -p "$dir/seeds/$t"
  done
  export ASAN_OPTIONS="detect_leaks=0"
  # Small sets of each kind written by GDAL, and the same passed through our own writers.
  ogr2ogr -q -limit 6 -select name,iso_a3,gdp_md_est "$work/poly.shp" "$data/naturalearth_lowres.shp"
  ogr2ogr -q -limit 12 "$work/pts.shp" "$data/naturalearth_cities.shp"
  ogr2ogr -q -limit 6 -select name,iso_a3 -nlt MULTILINESTRING "$work/line.shp" "$data/naturalearth_lowres.shp"
  ogr2ogr -q -limit 4 -nlt MULTIPOINT "$work/mpts.shp" "$data/naturalearth_cities.shp"
  # Multipoint layers do not convert to VTN sets; the other kinds go both ways.
  for s in poly pts line; do
    "$q" shp2vtn "$work/$s.shp" "$work/$s.gsf" --levels 3 >/dev/null
    "$q" vtn2shp "$work/$s.gsf" "$work/${s}_own.shp" >/dev/null
  done
  for s in poly pts line mpts poly_own pts_own line_own; do
    local b="$work/$s"
    "$tool" pack "$dir/seeds/shapefile/$s" "$b.shp" "$b.shx"
    "$tool" pack "$dir/seeds/shape_layer/$s" "$b.shp" "$b.shx" "$b.dbf" "$b.cpg"
    "$tool" pack "$dir/seeds/shp2vtn/$s" "$b.shp" "$b.shx" "$b.dbf"
    "$tool" pack "$dir/seeds/edit_session/$s" "$b.shp" "$b.shx" "$b.dbf"
    cp "$b.dbf" "$dir/seeds/dbf/$s.dbf"
  done
  # A pending edit session: working copies and the id map beside the layer.
  (cd "$work" && cp poly.shp "poly~.shp" && cp poly.shx "poly~.shx" && cp poly.dbf "poly~.dbf" &&
    printf '\006\000\000\000' >poly.ids)
  "$tool" pack "$dir/seeds/edit_session/pending" "$work/poly.shp" "$work/poly.shx" "$work/poly.dbf" \
    "$work/poly.ids" "$work/poly~.shp" "$work/poly~.shx" "$work/poly~.dbf"
  for s in poly pts line; do
    local b="$work/$s"
    "$tool" pack "$dir/seeds/vtn/$s" "$b.gsf" "$b.ZUM" "$b.HWC"
  done
  "$tool" tqb "$dir/seeds/tqb/three_trees.tqb"
  for s in poly pts line; do
    "$tool" spx "$work/$s"
    "$tool" pack "$dir/seeds/spx/$s" "$work/$s.spx" "$work/$s.shp" "$work/$s.shx"
  done
  for s in poly pts line; do
    "$tool" wcx "$work/$s"
    "$tool" pack "$dir/seeds/wcx/$s" "$work/$s.wcx" "$work/$s.shp" "$work/$s.shx" "$work/$s.dbf"
  done
  # Map documents over a small shapefile beside them, with labels, a group of styles and a
  # projection, as the host writes them.
  (cd "$work" && cp poly.shp m.shp && cp poly.shx m.shx && cp poly.dbf m.dbf &&
    "$q" render m.png m.shp --label name --fill c0d8a0 --size 64x48 --save m.rhv >/dev/null)
  "$tool" pack "$dir/seeds/map_document/labelled" "$work/m.rhv" "$work/m.shp" "$work/m.shx" "$work/m.dbf"
  printf '\357\273\277<?xml version="1.0"?>\n<Layers angle="0"><Bound minx="0" miny="0" maxx="10" maxy="10"/></Layers>\n' \
    >"$work/bare.rhv"
  "$tool" pack "$dir/seeds/map_document/bare" "$work/bare.rhv"
  # Tile cache configurations: an envelope file and the tiling scheme beside it.
  printf '<EnvelopeN><XMin>0</XMin><YMin>0</YMin><XMax>256</XMax><YMax>128</YMax></EnvelopeN>' >"$work/layers.cdi"
  printf '<?xml version="1.0" encoding="utf-8"?>\n<CacheInfo><TileCacheInfo><TileOrigin><X>0</X><Y>128</Y></TileOrigin><TileCols>64</TileCols><TileRows>64</TileRows><LODInfos><LODInfo><LevelID>0</LevelID><Scale>1</Scale><Resolution>2</Resolution></LODInfo><LODInfo><LevelID>1</LevelID><Scale>1</Scale><Resolution>1</Resolution></LODInfo></LODInfos></TileCacheInfo><TileImageInfo><CacheTileFormat>PNG8</CacheTileFormat></TileImageInfo></CacheInfo>\n' >"$work/conf.xml"
  "$tool" pack "$dir/seeds/tile_cache/two_levels" "$work/layers.cdi" "$work/conf.xml"
  printf "pop_est >= 1000000 and (continent = 'Asia' or name like 'ma%%')" >"$dir/seeds/query/nested"
  printf "name = 'France'" >"$dir/seeds/query/equal"
  printf "gdp_md_est < 2000.5 or pop_est <> 0" >"$dir/seeds/query/numbers"
  printf "(name like '_a%%') and iso_a3 > 'M'" >"$dir/seeds/query/group"
  # Rasters: RGB and grey at an odd size, through GDAL, as GLX pyramids and BMP symbols.
  gdal_create -q -of GTiff -outsize 131 97 -bands 3 -ot Byte -burn 40 -burn 160 -burn 220 \
    -a_srs EPSG:4326 -a_ullr -180 90 180 -90 "$work/rgb.tif"
  gdal_rasterize -q -b 1 -burn 250 "$data/naturalearth_lowres.shp" "$work/rgb.tif"
  gdal_translate -q -b 1 -colorinterp_1 gray "$work/rgb.tif" "$work/grey.tif"
  "$q" tif2glx "$work/rgb.tif" "$dir/seeds/glx/rgb.glx" >/dev/null
  "$q" tif2glx "$work/grey.tif" "$dir/seeds/glx/grey.glx" >/dev/null
  gdal_translate -q -of BMP -outsize 9 7 "$work/rgb.tif" "$dir/seeds/bmp/rgb24.bmp"
  gdal_translate -q -of BMP -outsize 5 3 "$work/grey.tif" "$dir/seeds/bmp/grey8.bmp"
  rm -f "$dir"/seeds/bmp/*.aux.xml
  printf '116.39,39.91,0,0,0,0,0,0,0,0,0,0,083015.00\n116.40,39.92,0,0,0,0,0,0,0,0,0,0,083016.00\n\n1,2\n' \
    >"$dir/seeds/gps/track.txt"
  printf 'x,0,1\n-0.5,3e2,0,0,0,0,0,0,0,0,0,0,2359\n' >"$dir/seeds/gps/short.txt"
  printf 'Man' >"$dir/seeds/base64/man"
  printf '\377\000\001' >"$dir/seeds/base64/bin"
  printf '  -12.5e3xyz' >"$dir/seeds/numbers/double"
  printf '2147483648' >"$dir/seeds/numbers/big"
  printf '+.5' >"$dir/seeds/numbers/point"
  rm -rf "$work"
}

# Runs one target on a copy of its seeds; fails on a crash, a hang over 10 s or a report.
quendel_fuzz_run() {  # build-dir target seconds
  local dir="$1" t="$2" secs="$3"
  local corpus="$dir/corpus/$t" art="$dir/artifacts/$t/"
  mkdir -p "$corpus" "$art"
  cp -n "$dir/seeds/$t"/* "$corpus/" 2>/dev/null || true
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$dir/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 -max_len=262144 \
      -print_final_stats=1 -artifact_prefix="$art" "$corpus" >"$dir/fuzz_$t.log" 2>&1
}

QUENDEL_FUZZ_TARGETS="shapefile dbf shape_layer edit_session tqb vtn shp2vtn glx bmp gps base64 numbers
  spx query wcx map_document tile_cache"
