/*
 * Turns arbitrarily cut chunks of bytes into complete events. Feed collects bytes in buffer_ and
 * hands each finished line to processLine, which gathers name and data until an empty line
 * completes the event. Partial lines and partial events survive between calls, so one parser
 * serves one connection, with Reset before the next.
 */
#include "appshell/event_stream_parser.h"

#include "internal/base/text.h"

namespace tavoro::appshell {

std::vector<StreamEvent> EventStreamParser::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<StreamEvent> out;
  size_t start = 0;
  size_t newline;
  while ((newline = buffer_.find('\n', start)) != std::string::npos) {
    std::string_view line(buffer_.data() + start, newline - start);
    start = newline + 1;
    // A line that is not valid UTF-8 counts as empty, so it ends the event being assembled.
    if (!base::ValidUTF8(line)) line = {};
    if (line.ends_with('\r')) line.remove_suffix(1);
    processLine(line, out);
  }
  // Erased after the loop, because each line is a view into buffer_. An unfinished tail stays for
  // the next call.
  buffer_.erase(0, start);
  return out;
}

void EventStreamParser::Reset() {
  buffer_.clear();
  current_event_ = "message";
  data_lines_.clear();
}

void EventStreamParser::processLine(std::string_view line, std::vector<StreamEvent>& out) {
  if (line.empty()) {
    if (!data_lines_.empty()) out.push_back({current_event_, base::Join(data_lines_, "\n")});
    current_event_ = "message";
    data_lines_.clear();
  } else if (line.starts_with(':')) {
    // A comment (": connected", ": ping").
  } else if (line.starts_with("event:")) {
    std::string_view name = line.substr(6);
    const size_t first = name.find_first_not_of(" \t");
    // A name of blanks alone is caught first, since substr(npos) would throw.
    name = first == std::string_view::npos ? std::string_view() : name.substr(first, name.find_last_not_of(" \t") - first + 1);
    current_event_ = name.empty() ? "message" : std::string(name);
  } else if (line.starts_with("data:")) {
    std::string_view value = line.substr(5);
    // One space goes, so "data:  c" yields " c".
    if (value.starts_with(' ')) value.remove_prefix(1);
    data_lines_.emplace_back(value);
  }
}

}  // namespace tavoro::appshell
