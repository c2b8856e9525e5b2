/*
 * Keeps an append-only file of JSON lines under a header that names the list's generation. At
 * start read() finds the records and the length of the good part, and resume() cuts the file to
 * that length; afterwards append() adds lines until restart() begins a new generation. A failed
 * open, cut, write or sync sets broken_, which stops appends until restart() or resume() clears
 * it.
 */
#include "engine/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/fsutil.h"

namespace engine {

namespace {

std::string header(const std::string& gen) {
  json h = json::object();
  h["generation"] = gen;
  return h.dump() + "\n";
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

void Journal::restart(std::string gen) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  broken_ = false;
  gen_ = std::move(gen);
  // An old journal left behind names an older generation and would be ignored; removing it keeps
  // the folder tidy and the next append starts the file afresh.
  ::unlink(path_.c_str());
}

void Journal::resume(std::string gen, uint64_t valid) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  broken_ = false;
  gen_ = std::move(gen);
  // Nothing usable was found, so the file stays closed; the first append then truncates it and
  // writes a new header.
  if (valid == 0) return;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(valid)) != 0) {
    broken_ = true;
    return;
  }
  size_ = valid;
}

Status Journal::append(const std::string& lines) {
  if (broken_) return fail("the journal is not written until the list is saved whole");
  if (lines.empty()) return {};
  std::string text = lines;
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                 0600);
    if (fd_ < 0) {
      broken_ = true;
      return fail(Error::sys(errno, "open " + path_));
    }
    text = header(gen_) + text;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Part of a line may be in the file now. Lines added behind it would be lost, since read()
      // stops at the first line that does not parse.
      broken_ = true;
      return fail(Error::sys(errno, "write " + path_));
    }
    done += static_cast<size_t>(n);
  }
  size_ += text.size();
  if (::fdatasync(fd_) != 0) {
    broken_ = true;
    return fail(Error::sys(errno, "sync " + path_));
  }
  return {};
}

Journal::Found Journal::read(const std::string& path, const std::string& gen) {
  Found out;
  if (gen.empty()) return out;
  std::optional<std::string> text = readFile(path);
  if (!text) return out;
  size_t pos = 0;
  bool first = true;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) break;  // cut short
    json j = json::parse(text->begin() + static_cast<std::ptrdiff_t>(pos),
                         text->begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (j.is_discarded() || !j.is_object()) break;
    if (first) {
      auto g = j.find("generation");
      if (g == j.end() || !g->is_string() || g->get<std::string>() != gen) return out;
      first = false;
    } else {
      out.records.push_back(std::move(j));
    }
    pos = end + 1;
    // Moves past each good line, the header included. For generation "ab" the header takes 20
    // bytes, so a journal with no records yet gives valid = 20, while a foreign header leaves it
    // 0.
    out.valid = pos;
  }
  return out;
}

}  // namespace engine
