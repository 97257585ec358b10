// Threads of the library in a process made by fork.
//
// A child of fork has only the thread that forked: the library's other threads (the point
// loop's workers, the closer of replaced point files) stay behind in the parent, and their
// handles in the child lead nowhere. Such a handle must be neither joined (that would not
// return) nor destroyed (that would end the process): SetAside keeps it, untouched, for the
// rest of the process. Each owner of threads registers its own pthread_atfork handlers and
// sets its handles aside in the child's.
#pragma once

#include <thread>

namespace quellar {

void SetAside(std::thread& handle);

}  // namespace quellar
