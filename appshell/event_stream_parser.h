// Reading the console's event stream: bytes cut into lines at LF (one CR before it dropped), lines
// assembled into events from "event:" and "data:" fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavoro::appshell {

struct StreamEvent {
  std::string name;  // "message" when the event named none
  std::string data;  // the data lines joined by "\n"
  bool operator==(const StreamEvent&) const = default;
};

class EventStreamParser {
 public:
  // The events completed by these bytes, in order. A line not yet ended by LF waits for more.
  std::vector<StreamEvent> Feed(std::string_view bytes);
  // Forgets a partial line and a partial event (a new connection).
  void Reset();

 private:
  void processLine(std::string_view line, std::vector<StreamEvent>& out);

  std::string buffer_;
  std::string current_event_ = "message";
  std::vector<std::string> data_lines_;
};

}  // namespace tavoro::appshell
