// The web console's files, compiled into the program from web/ (see cmake/embed_web.cmake).
#pragma once

#include <span>
#include <string_view>

namespace tavoro::gui {

struct EmbeddedFile {
  std::string_view name;  // relative to web/, "/" separated: "index.html"
  std::string_view data;
};

// Sorted by name bytes.
std::span<const EmbeddedFile> EmbeddedWebFiles();

}  // namespace tavoro::gui
