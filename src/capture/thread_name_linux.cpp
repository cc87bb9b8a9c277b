#include <pthread.h>

#include <string>

#include "capture/thread_name.hpp"

namespace ra {

void name_this_thread(const char* name) {
  // The kernel keeps at most 15 bytes of a thread's name and refuses longer ones outright.
  pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
}

}  // namespace ra
