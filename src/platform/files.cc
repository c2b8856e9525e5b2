#include "platform/files.h"

#include <fcntl.h>

namespace platform {

void startWriteback(int fd, int64_t offset, int64_t length) {
  (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

}  // namespace platform
