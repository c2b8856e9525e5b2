#pragma once
// The file name a server gives in a Content-Disposition header.

#include <string>

namespace engine {

// The file name of a Content-Disposition value; empty when it has none. The RFC 6266 form
// (with "filename*" in UTF-8 or ISO-8859-1, and RFC 2231 continuations) is read first; a
// value that form refuses is still searched for "filename*=" and "filename=". A name whose
// bytes are not valid UTF-8 is read as ISO-8859-1. Returned as UTF-8, not sanitised.
std::string nameFromDisposition(const std::string& value);

}  // namespace engine
