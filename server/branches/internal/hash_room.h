// MakeRoomFor: sizes a hash table once before many entries go in, rather than letting it rehash
// its way up to them.
#pragma once

#include <algorithm>
#include <cstddef>

namespace vscm {

// Makes room in `table` (an unordered map or set) for `more` further entries. It never shrinks
// the table and grows it at least twofold, so a stream of small additions does not rehash the
// whole table each time.
template <class Table>
void MakeRoomFor(Table& table, size_t more) {
  const size_t wanted = table.size() + more;
  if (static_cast<double>(wanted) <=
      static_cast<double>(table.bucket_count()) * table.max_load_factor()) {
    return;
  }
  table.reserve(std::max(wanted, 2 * table.size()));
}

}  // namespace vscm
