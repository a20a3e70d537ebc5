#include <pthread.h>

#include "engine/threads.h"

namespace launcher::engine {

void name_this_thread(const char* name) { (void)pthread_setname_np(pthread_self(), name); }

}  // namespace launcher::engine
