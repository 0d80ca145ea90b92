/* WASI has no signals. liblzma's mythread.h declares a single-threaded
 * mythread_sigmask over sigprocmask, which the decoder never calls: these
 * declarations are all it needs to compile. */
typedef unsigned long sigset_t;
int sigprocmask(int how, const sigset_t *set, sigset_t *oset);
