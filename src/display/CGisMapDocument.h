// Paths inside a map document: layers under the document's folder are stored relative to it,
// as "../" and the rest of the path, so that a folder holding a document and its data can move.
#pragma once

#include <string>

#include "base_lib/ZEBExport.h"

namespace zeb {

// The absolute folder of a document path, without a trailing '/' ("/" for the root).
ZEB_API std::string document_folder(const std::string& document_path);
// The name as stored: "../" + the rest when the (absolute) name lies inside folder, otherwise
// the absolute name.
ZEB_API std::string document_relative_path(const std::string& name, const std::string& folder);
// The name a stored one stands for: a leading "../" or "..\" becomes folder; every '\' is
// read as '/'.
ZEB_API std::string document_absolute_path(const std::string& stored, const std::string& folder);

}  // namespace zeb
