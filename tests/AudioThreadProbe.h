#pragma once

// Counts what a thread does that an audio thread must not: heap calls (allocation or
// release, through new, delete or malloc) and blocking lock waits (mutex, read-write
// lock, condition or semaphore waits). Only calls made while a Scope is alive on the
// calling thread are counted.
//
// Plain builds replace the allocator and the blocking pthread calls in this executable.
// Sanitizer builds cannot (the sanitizers own those symbols): there, heap calls are
// counted through the sanitizer's allocation hooks and lock waits are not counted.
namespace tavo::test::probe
{
struct Scope
{
    Scope();
    ~Scope();
    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;
};

long heapCalls();
long lockWaits();
bool countsLockWaits();
void reset();
} // namespace tavo::test::probe
