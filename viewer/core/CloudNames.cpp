/*
 * String helpers with no state. Paths are split at their last separator, and both extension tests
 * go through lowerExtension.
 */
#include "core/CloudNames.h"
#include "core/CloudConverter.h"

#include <algorithm>
#include <cctype>
#include <locale>
#include <sstream>

namespace viewer {

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lowerExtension(const std::string& path)
{
    const std::string name = fileNameOf(path);
    const size_t dot = name.find_last_of('.');
    // A dot at position 0, as in ".las", counts as no extension.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool isQrnPath(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    return ext == ".qrn" || ext == ".qrnx" || ext == ".qrnr";
}

bool isConvertiblePath(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    return ext == ".las" || ext == ".ply" || ext == ".xyz" || ext == ".txt";
}

std::string urlDisplayName(const std::string& url)
{
    const size_t slash = url.find_last_of('/');
    const long long start = slash == std::string::npos ? 0 : static_cast<long long>(slash) + 1;
    const size_t dotPos = url.find_last_of('.');
    const long long dot = dotPos == std::string::npos ? -1 : static_cast<long long>(dotPos);
    // count runs to three characters past the last dot: for "h/x.qrn", start 2 and dot 3 give
    // count 5, which yields "x.qrn".
    const long long count = dot - start + 4;
    if (count <= 0 || start >= static_cast<long long>(url.size())) return {};
    return url.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

std::string formatPointCount(int64_t count)
{
    std::ostringstream out;
    try {
        // std::locale("") takes the environment's locale and throws when the environment names one
        // that is unknown.
        out.imbue(std::locale(""));
    } catch (const std::exception&) {
        // An unknown locale in the environment: plain digits.
    }
    out << count << '\n';
    return out.str();
}

std::vector<std::string> listedFileNames(const std::string& listing)
{
    std::vector<std::string> names;
    size_t pos = 0;
    int field = 0;
    while (pos < listing.size()) {
        const size_t comma = listing.find(',', pos);
        const size_t end = comma == std::string::npos ? listing.size() : comma;
        // field cycles through 0, 1 and 2, and only field 0 is kept; empty names are dropped. For
        // example, "a,t,s,b,t,s," gives a and b.
        if (field == 0 && end > pos) names.push_back(listing.substr(pos, end - pos));
        field = (field + 1) % 3;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return names;
}

} // namespace viewer
