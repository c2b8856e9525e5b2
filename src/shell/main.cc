// Entry of ostreldm. For now the program runs its download engine without windows until it is
// interrupted: the queue in the data folder is loaded, queued downloads are started, and the
// list is saved on Ctrl+C or SIGTERM so the next start continues.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/manager.h"

namespace {

void usage() {
  std::puts("usage: ostreldm [--headless]");
  std::puts("Runs the Ostrel Download Manager engine on the download list of this user until");
  std::puts("Ctrl+C or SIGTERM.");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    }
    if (a != "--headless") {
      std::fprintf(stderr, "ostreldm: unknown argument %s\n", a.c_str());
      usage();
      return 2;
    }
  }

  // The signals are taken synchronously by this thread; every other thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto m = engine::Manager::New();
  m->OnFinished = [](const engine::View& v) { std::printf("done: %s\n", v.Path.c_str()); };
  m->OnFailed = [](const engine::View& v) {
    std::printf("failed: %s: %s\n", v.Name.c_str(), v.Error.c_str());
  };
  m->Start();
  std::printf("Ostrel Download Manager: %zu downloads in %s; Ctrl+C stops.\n", m->List().size(),
              m->dataDir.c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::printf("stopping (%s)\n", strsignal(sig));
  m->Close();
  return 0;
}
