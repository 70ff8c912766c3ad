/*
 * Replaces the program's allocation and blocking pthread entry points with versions that note the
 * call and then pass it on to the real function. A note counts only while the calling thread's
 * flag is set, which a Scope does for its lifetime. The flag belongs to one thread but both totals
 * are shared by the process and outlive the Scope, so call reset before a measured stretch to read
 * that stretch alone. A build with a sanitizer takes the other branch, where allocation hooks feed
 * the same heap total.
 */
#include "AudioThreadProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TAVO_PROBE_SANITIZER 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TAVO_SANITIZED)
 // Some compilers answer __has_feature, others define these macros. When both tests hold, the
 // second definition is identical to the first, which the preprocessor accepts.
 #define TAVO_PROBE_SANITIZER 1
#endif

namespace
{
// Constant-initialised, like the two totals, so an allocation made before any constructor has run
// can already read it.
thread_local bool counting = false;
std::atomic<long> heap { 0 };
std::atomic<long> waits { 0 };

// Runs inside malloc and free, so it must not allocate or lock: it would call itself again.
// Relaxed order is enough because the totals guard no other data.
inline void noteHeap() noexcept
{
    if (counting)
        heap.fetch_add (1, std::memory_order_relaxed);
}

[[maybe_unused]] inline void noteWait() noexcept
{
    if (counting)
        waits.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

namespace tavo::test::probe
{
// The flag is a plain bool with no depth: when a Scope nested in another ends, counting stops for
// the outer one too.
Scope::Scope() { counting = true; }
Scope::~Scope() { counting = false; }
long heapCalls() { return heap.load(); }
long lockWaits() { return waits.load(); }
void reset() { heap = 0; waits = 0; }

#if TAVO_PROBE_SANITIZER
bool countsLockWaits() { return false; }
#else
bool countsLockWaits() { return true; }
#endif
} // namespace tavo::test::probe

#if TAVO_PROBE_SANITIZER
//==============================================================================
#include <sanitizer/allocator_interface.h>

namespace
{
void mallocHook (const volatile void*, size_t) { noteHeap(); }
void freeHook (const volatile void* p)
{
    if (p != nullptr)
        noteHeap();
}

// The initialiser exists for its side effect: it installs the hooks during static initialisation.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook);
} // namespace

#else
//==============================================================================
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

namespace
{
void* allocate (std::size_t size)
{
    noteHeap();
    // malloc (0) may return null, which here would look like a failure, while new must return a
    // real pointer even for size 0.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteHeap();
    // posix_memalign refuses alignments below the size of a pointer: with 8-byte pointers, a
    // request for 4 is raised to 8.
    const auto a = (std::size_t) alignment < sizeof (void*) ? sizeof (void*) : (std::size_t) alignment;
    void* p = nullptr;
    if (posix_memalign (&p, a, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p != nullptr)
        noteHeap();
    // free accepts memory from both malloc and posix_memalign, so this one function serves every
    // form of delete.
    std::free (p);
}

// The real function, found on first use. A plain atomic, not a function-local static:
// the guard of such a static may itself take a lock.
void* real (std::atomic<void*>& cache, const char* name)
{
    // Threads that arrive together may each do the lookup; they store the same address, so no lock
    // is needed.
    auto f = cache.load (std::memory_order_acquire);

    if (f == nullptr)
    {
        // RTLD_NEXT skips the definition in this executable; finding that one would make the
        // wrapper call itself without end.
        f = dlsym (RTLD_NEXT, name);
        cache.store (f, std::memory_order_release);
    }

    return f;
}

// Expanded inside each wrapper, so each gets a cache of its own, and f takes the exact type of the
// function named.
#define TAVO_REAL(name) \
    static std::atomic<void*> cache { nullptr }; \
    const auto f = reinterpret_cast<decltype (&name)> (real (cache, #name))
} // namespace

void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
// The nothrow forms report failure by returning null, so malloc's result goes straight back.
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    noteHeap();
    return std::malloc (n == 0 ? 1 : n);
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    noteHeap();
    return std::malloc (n == 0 ? 1 : n);
}
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }

extern "C"
{
#if defined(__GLIBC__)
// The framework's buffers come from malloc directly (HeapBlock). Only glibc gives the
// real allocator under another name; elsewhere (macOS) malloc stays uncounted, and so do
// the lock waits of the system's own libraries, which bind to their own pthread calls.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t n)
{
    noteHeap();
    return __libc_malloc (n);
}
void* calloc (std::size_t n, std::size_t size)
{
    noteHeap();
    return __libc_calloc (n, size);
}
void* realloc (void* p, std::size_t n)
{
    // Counted even when the block could stay where it is, since the caller cannot know that
    // beforehand.
    noteHeap();
    return __libc_realloc (p, n);
}
void free (void* p)
{
    if (p != nullptr)
        noteHeap();
    __libc_free (p);
}
#endif

// Every call that can put the calling thread to sleep until another thread lets go.
// (A try-lock never waits and is not counted.)
int pthread_mutex_lock (pthread_mutex_t* m)
{
    TAVO_REAL (pthread_mutex_lock);
    // Noted before the call and whether or not the mutex is free, so an uncontended lock counts as
    // well.
    noteWait();
    return f (m);
}
int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    TAVO_REAL (pthread_rwlock_rdlock);
    noteWait();
    return f (l);
}
int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    TAVO_REAL (pthread_rwlock_wrlock);
    noteWait();
    return f (l);
}
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    TAVO_REAL (pthread_cond_wait);
    noteWait();
    return f (c, m);
}
int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    TAVO_REAL (pthread_cond_timedwait);
    noteWait();
    return f (c, m, t);
}
int sem_wait (sem_t* s)
{
    TAVO_REAL (sem_wait);
    noteWait();
    return f (s);
}
#if ! defined(__APPLE__) // macOS has no timed semaphore wait
int sem_timedwait (sem_t* s, const struct timespec* t)
{
    TAVO_REAL (sem_timedwait);
    noteWait();
    return f (s, t);
}
#endif
}
#endif
