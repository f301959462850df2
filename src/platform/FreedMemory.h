#pragma once

namespace plimsy {

// Gives the memory the process has freed back to the system where the allocator keeps it for reuse.
// A large answer leaves tens of megabytes freed by its decoding in the allocator's heap, which the
// records made from it would otherwise not reuse and the process's peak would count twice.
void giveBackFreedMemory();

} // namespace plimsy
