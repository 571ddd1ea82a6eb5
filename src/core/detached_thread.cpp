/*
 * Starts a thread that is detached from creation, through POSIX attributes, and turns pthread
 * error codes into std::system_error.
 */
#include "core/detached_thread.h"

#include <pthread.h>

#include <system_error>

namespace quorvane::detail {

void start_detached_thread(void* (*entry)(void*), void* arg) {
    pthread_attr_t attributes;
    if (const int e = pthread_attr_init(&attributes); e != 0) throw std::system_error(e, std::generic_category());
    int e = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (e == 0) e = pthread_create(&thread, &attributes, entry, arg);
    // Reached whether or not the thread started, so the attributes are released before any throw.
    pthread_attr_destroy(&attributes);
    if (e != 0) throw std::system_error(e, std::generic_category());
}

}  // namespace quorvane::detail
