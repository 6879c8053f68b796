// The fake remote server as a program: prints its address, then serves until interrupted or
// terminated. Options: --port N (default: any free port), --api-key KEY (require this bearer key).
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/support/fake_server.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string api_key;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--api-key" && i + 1 < argc) {
      api_key = argv[++i];
    } else {
      std::cerr << "usage: fake_server [--port N] [--api-key KEY]\n";
      return 2;
    }
  }

  // Block the stop signals before the server's threads start, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tavoro::testing::FakeServer server;
  if (auto started = server.Start(port); !started) {
    std::cerr << "fake_server: " << started.error().message() << '\n';
    return 1;
  }
  server.RequireAPIKey(api_key);
  std::cout << server.URL() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  server.Stop();
  return 0;
}
