/*
 * Carries a list of positions through one round of edits in a single forward pass, compacting it
 * in place.
 */
#include "internal/redact/replace.h"

namespace tavoro::redact {

void ShiftPositions(std::vector<size_t>& positions, const std::vector<Edit>& edits) {
  size_t next_edit = 0;
  size_t kept = 0;
  std::ptrdiff_t shift = 0;  // bytes added (or removed) before the current position
  for (const size_t pos : positions) {
    while (next_edit < edits.size() && edits[next_edit].end <= pos) {
      const Edit& e = edits[next_edit++];
      shift += static_cast<std::ptrdiff_t>(e.replacement_size) - static_cast<std::ptrdiff_t>(e.end - e.start);
    }
    // With [2, 5) replaced by 10 bytes, position 3 is dropped and 5 becomes 12.
    if (next_edit < edits.size() && edits[next_edit].start <= pos) continue;
    positions[kept++] = static_cast<size_t>(static_cast<std::ptrdiff_t>(pos) + shift);
  }
  positions.resize(kept);
}

}  // namespace tavoro::redact
