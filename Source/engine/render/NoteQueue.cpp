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
    soonest = heap[0].due;
    return true;
}

NoteQueue::Event NoteQueue::pop() noexcept
{
    std::pop_heap (heap.begin(), heap.begin() + size, later);
    const auto e = heap[(size_t) --size];
    soonest = size > 0 ? heap[0].due : std::numeric_limits<int>::max();
    return e;
}

void NoteQueue::advance (int frames) noexcept
{
    // The same shift for all keeps the heap's order.
    for (int i = 0; i < size; ++i)
        heap[(size_t) i].due -= frames;

    if (size > 0)
        soonest = heap[0].due;
}

void NoteQueue::clear() noexcept
{
    size = 0;
    soonest = std::numeric_limits<int>::max();
    arrivals = 0;
    delays.fill (0);
}
} // namespace tavo::render
