#include "fileio/fileio.h"

#include <cstdlib>

namespace fileio {

void init() {
  ::setenv(kVariable, "classic", /*overwrite=*/0);
}

}  // namespace fileio
