// The fake remote server as a program: prints its address, then serves until interrupted or
// terminated. Options: --port N (default: any free port), --api-key KEY (require this bearer key),
// --exchange-code CODE (a one-time web authorisation code; repeatable), --reply METHOD PATH STATUS BODY
// (every request to METHOD PATH gets this JSON reply; repeatable), --download PATH FILE (the file's bytes
// as the downloads area's PATH, e.g. /downloads/manifest.json; repeatable), --share JSON (a relay the
// server lists; repeatable), --session JSON (a remote session the server lists and can delete; repeatable).
// GET /fake/uploaded-events answers the events the batch upload received.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "tests/support/fake_server.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string api_key;
  std::vector<std::string> exchange_codes;
  struct Reply {
    std::string method, path;
    tavoro::testing::FakeReply reply;
  };
  std::vector<Reply> replies;
  std::vector<std::pair<std::string, std::string>> downloads;  // path, file
  std::vector<std::string> shares;
  std::vector<std::string> sessions;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--api-key" && i + 1 < argc) {
      api_key = argv[++i];
    } else if (arg == "--exchange-code" && i + 1 < argc) {
      exchange_codes.emplace_back(argv[++i]);
    } else if (arg == "--share" && i + 1 < argc) {
      shares.emplace_back(argv[++i]);
    } else if (arg == "--session" && i + 1 < argc) {
      sessions.emplace_back(argv[++i]);
    } else if (arg == "--reply" && i + 4 < argc) {
      Reply r{argv[i + 1], argv[i + 2], tavoro::testing::FakeReply{std::atoi(argv[i + 3]), argv[i + 4], {}}};
      replies.push_back(std::move(r));
      i += 4;
    } else if (arg == "--download" && i + 2 < argc) {
      downloads.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else {
      std::cerr << "usage: fake_server [--port N] [--api-key KEY] [--exchange-code CODE]... "
                   "[--reply METHOD PATH STATUS BODY]... [--download PATH FILE]... [--share JSON]... [--session JSON]...\n";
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
  for (auto& [where, file] : downloads) {
    auto body = tavoro::base::ReadFile(file);
    if (!body) {
      std::cerr << "fake_server: " << body.error().message() << '\n';
      return 2;
    }
    server.SetDownload(std::move(where), std::move(*body));
  }
  if (auto started = server.Start(port); !started) {
    std::cerr << "fake_server: " << started.error().message() << '\n';
    return 1;
  }
  server.RequireAPIKey(api_key);
  for (std::string& code : exchange_codes) server.AddExchangeCode(std::move(code));
  for (const std::string& share : shares) {
    auto parsed = tavoro::base::json::Parse(share);
    if (!parsed || !parsed->IsObject()) {
      std::cerr << "fake_server: --share needs a JSON object\n";
      return 2;
    }
    server.AddShare(std::move(*parsed));
  }
  for (const std::string& session : sessions) {
    auto parsed = tavoro::base::json::Parse(session);
    if (!parsed || !parsed->IsObject()) {
      std::cerr << "fake_server: --session needs a JSON object\n";
      return 2;
    }
    server.AddSession(std::move(*parsed));
  }
  for (Reply& r : replies) server.SetReply(std::move(r.method), std::move(r.path), std::move(r.reply));
  std::cout << server.URL() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  server.Stop();
  return 0;
}
