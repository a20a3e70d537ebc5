/*
 * Names threads through pthreads; a refused name, such as one over 15 bytes, is ignored.
 */
#include <pthread.h>

#include "engine/threads.h"

namespace launcher::engine {

void name_thread(std::thread& thread, const char* name) { (void)pthread_setname_np(thread.native_handle(), name); }

}  // namespace launcher::engine
