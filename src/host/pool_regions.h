// The pool's chunks as regions of equal blocks, for the heap subsystem's
// records beside the pool's blocks (heap/block_places.h). Reads the pool's
// chunk directory; changes nothing in the pool.
#pragma once

namespace Qel {

// Installs the pool's places for the heap subsystem.
void InstallPoolBlockPlaces() noexcept;

}  // namespace Qel
