// The console's route table: exact paths, the methods each accepts (405 "method not allowed"
// otherwise) and the largest body each reads. Every other path goes to the web console files.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/http_server.h"

namespace tavoro::gui {

class Server;

using RouteHandler = void (Server::*)(const base::HttpServerRequest&, base::ResponseWriter&);

struct Route {
  std::vector<std::string_view> methods;  // empty: the handler checks the method itself
  RouteHandler handler = nullptr;
  size_t body_limit = 0;
  bool stream_body = false;  // the handler reads the body through HttpServerRequest::body_stream
};

class Mux {
 public:
  void Handle(std::string path, Route route);
  // The route for exactly this path, or nullptr.
  const Route* Find(std::string_view path) const;
  // The body cap of the path's route; the web files' for any other path.
  size_t BodyLimit(std::string_view path) const;
  // Whether the path's route reads its body as a stream.
  bool StreamsBody(std::string_view path) const;
  void Dispatch(Server& server, const base::HttpServerRequest& request, base::ResponseWriter& w) const;

 private:
  std::map<std::string, Route, std::less<>> routes_;
};

// The console's routes. Those of the assistant, relay, self-update and the console's later route
// groups join the table with their subsystems.
std::shared_ptr<const Mux> buildMux();

}  // namespace tavoro::gui
