#pragma once

namespace ra {

// Names the calling thread for debuggers and process viewers.
void name_this_thread(const char* name);

}  // namespace ra
