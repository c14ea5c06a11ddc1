#pragma once
// OpenCV's parallel loops (ours, its filters and its networks) all run in one TBB group by default,
// so a background network's loops queue the frame thread's loops behind them. This runner gives each
// side thread (the tracking and mask jobs) a small group of its own; every other thread shares the
// frame's group. The process's cv::parallel_for_ is ours (Parallel.cpp), so one thread's loop no
// longer makes every other thread's loops run serially, as OpenCV 4.6's does. A group's idle threads
// sleep instead of spinning between loops. Any thread.

namespace facetta::image {

// Makes OpenCV use this runner. Idempotent; call before the first parallel loop of the process.
void installParallelRunner();

// From now on, the calling thread's parallel loops use at most `threads` threads (itself included)
// in a group of its own. 0 gives the thread back to the shared group.
void keepThreadToItself(int threads);

// The thread count a side thread gets on this machine.
int sideThreadCount();

// How the cores are shared between the loops of every other thread (the frame's) and the two side
// threads, so that all groups together ask for about as many threads as there are cores. An idle pool
// thread watches for work for a moment before it sleeps, so a group larger than its share of the
// cores burns processor time without finishing any sooner.
struct ThreadBudget {
    int frame = 1;  // the shared group
    int side = 1;   // each side thread's own group
};
ThreadBudget threadBudget(int cores);

// Whether the process keeps OpenCV's own rule, one parallel loop at a time (a loop started while
// another thread is inside one runs serially): where the frame's group and the side jobs together
// ask for more threads than there are cores (two cores), the frame's loops running beside a job's
// network only add switching between threads, for more processor time a frame.
bool oneLoopAtATime(int cores);

// Runs body(begin, end, data) over [0, rows) in parallel bands of about `grain` rows, in the calling
// thread's group; loops started inside a band stay in that group. Inside a piece of a cv::parallel_for_
// loop it runs on the spot.
void parallelRows(int rows, int grain, void (*body)(int, int, void*), void* data);

// Runs body(data) on the calling thread with every parallel loop it starts (ours and OpenCV's) run on
// the spot: for a chain of steps on pictures too small to share out, whose loops each cost the
// group's threads more in waking and watching than they save.
void runOnTheSpot(void (*body)(void*), void* data);

// Pictures of fewer pixels than this are filtered in one call, which OpenCV's own loop cuts into one
// stripe a thread, instead of in our bands with overlapping margins: the bands took about twice the
// processor time of one whole blur (a prop's 280×400 frame).
constexpr long kPixelsWorthSharing = 400'000;

}  // namespace facetta::image
