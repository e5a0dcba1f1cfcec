#pragma once
// Names the viewer derives from what the user opens: the file-name field of
// a local path or of a URL, the extension test of the open dialog, the
// point-count text, and the file names of a cloud-account listing.
#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

// The part of a path after its last '/' or '\\' (the whole path without one).
std::string fileNameOf(const std::string& path);
// The last '.' of the final component and what follows, lower case; empty
// when the final component has no dot.
std::string lowerExtension(const std::string& path);
// True for the three QRN extensions (".qrn", ".qrnx", ".qrnr"), any case.
bool isQrnPath(const std::string& path);
// The name shown for a URL: from after its last '/', ending three
// characters past its last '.'.
std::string urlDisplayName(const std::string& url);
// A point count with thousands grouped as the user's locale groups them,
// followed by a line end.
std::string formatPointCount(int64_t count);
// The file names of a listing of three comma-terminated fields per file
// (name, last-modified time, size), in listing order. Names may hold any
// character but a comma.
std::vector<std::string> listedFileNames(const std::string& listing);

} // namespace viewer
