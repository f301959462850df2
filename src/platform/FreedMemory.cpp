#include "platform/FreedMemory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plimsy {

void giveBackFreedMemory()
{
#if defined(__GLIBC__)
    // Unlike the heap's own trimming, which only ever shortens its top, this returns free pages
    // anywhere in every arena.
    malloc_trim(0);
#endif
}

} // namespace plimsy
