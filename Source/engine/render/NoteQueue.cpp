#include "engine/render/NoteQueue.h"

#include <algorithm>

namespace tavo::render
{
namespace
{
// A heap's order, kept upside down: the soonest (and among those due together, the first
// to come) at the top.
bool later (const NoteQueue::Event& a, const NoteQueue::Event& b) noexcept
{
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}
} // namespace

bool NoteQueue::push (Event e) noexcept
{
    if (full())
        return false;

    e.order = arrivals++;
    heap[(size_t) size++] = e;
    std::push_heap (heap.begin(), heap.begin() + size, later);
    return true;
}

NoteQueue::Event NoteQueue::pop() noexcept
{
    std::pop_heap (heap.begin(), heap.begin() + size, later);
    return heap[(size_t) --size];
}

void NoteQueue::clear() noexcept
{
    size = 0;
    arrivals = 0;
    delays.fill (0);
}
} // namespace tavo::render
