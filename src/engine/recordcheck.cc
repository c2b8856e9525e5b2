/*
 * Checks a stored download record and returns the first fault found as a phrase, or an empty
 * string. Names and folders come first, then sizes and counters, and segments last, so
 * segmentFault can rely on a size that is either -1 or in range.
 */
#include "engine/recordcheck.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/names.h"

namespace engine {
namespace {

constexpr int64_t kMaxCount = kMaxRecordBytes;

// Values that pass can be subtracted from one another without overflow, as the segment checks do.
bool inRange(int64_t v) {
  return v >= 0 && v <= kMaxCount;
}

// A NUL is refused because system calls would end the path there and reach a different file.
bool absolute(const std::string& path) {
  return path.starts_with('/') && path.find('\0') == std::string::npos;
}

std::string nameFault(const Download& d) {
  const std::string& n = d.Name;
  if (n.empty()) return "name is empty";
  // The explicit length 2 makes the NUL part of the searched set; a plain literal would stop
  // before it.
  if (n == "." || n == ".." || n.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return "name leaves its folder";
  }
  if (d.Kind == kKindHTTP && !keepsItsName(n)) return "name is not a valid file name";
  return {};
}

std::string segmentFault(const Download& d) {
  struct Range {
    int64_t start, end;  // end -1: open
    // The place in the record, counted from 1, kept because sorting loses it and messages must
    // name it.
    size_t n;
  };
  std::vector<Range> ranges;
  size_t n = 0;
  for (const auto& p : d.Segments) {
    const Segment& s = *p;
    const std::string what = "segment " + std::to_string(++n);
    if (!inRange(s.Start) || !inRange(s.Done)) return what + " is out of range";
    if (s.End == -1) {
      if (d.Size >= 0) return what + " has no end although the size is known";
    } else {
      if (!inRange(s.End)) return what + " is out of range";
      if (s.End < s.Start) return what + " ends before it starts";
      if (d.Size >= 0 && s.End > d.Size) return what + " ends past the size";
      if (s.Done > s.End - s.Start) return what + " has more done than its length";
    }
    ranges.push_back({s.Start, s.End, n});
  }
  // Once sorted by start, comparing neighbours is enough. Ends are exclusive, so 0..100 and
  // 100..200 may touch, and an open segment can only come last.
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    const Range& a = ranges[i - 1];
    const Range& b = ranges[i];
    if (a.end == -1 || b.start < a.end) {
      return "segments " + std::to_string(std::min(a.n, b.n)) + " and " +
             std::to_string(std::max(a.n, b.n)) + " overlap";
    }
  }
  return {};
}

}  // namespace

std::string recordFault(const Download& d) {
  if (auto f = nameFault(d); !f.empty()) return f;
  if (!absolute(d.Dir)) return "folder is not an absolute path";
  if (!d.TorrentFile.empty() && !absolute(d.TorrentFile)) {
    return "torrent file is not an absolute path";
  }
  if (d.Size != -1 && !inRange(d.Size)) return "size is out of range";
  if (!inRange(d.Done)) return "done is out of range";
  // A torrent's size follows the choice of files, which its done count catches up with later.
  if (d.Kind == kKindHTTP && d.Size >= 0 && d.Done > d.Size) return "done is past the size";
  if (!inRange(d.Uploaded)) return "uploaded is out of range";
  if (!inRange(d.Elapsed)) return "elapsed is out of range";
  size_t n = 0;
  for (const TFile& f : d.Files) {
    ++n;
    if (!inRange(f.Size) || !inRange(f.Done) || f.Done > f.Size) {
      return "file " + std::to_string(n) + " is out of range";
    }
  }
  if (d.Kind == kKindHTTP) return segmentFault(d);
  return {};
}

}  // namespace engine
