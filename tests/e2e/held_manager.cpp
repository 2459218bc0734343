// A clipboard manager that takes a program's store request and holds it, so
// that the program's hand-over at its end stays open; SIGUSR1 answers that
// nothing was stored (the program then starts its keeper) and ends it.
// Writes "ready" once it owns CLIPBOARD_MANAGER, "asked" on the request.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main() {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  const int signals = signalfd(-1, &usr1, SFD_CLOEXEC);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr || signals < 0) return 1;
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD_MANAGER", False), window, CurrentTime);
  const Atom save_targets = XInternAtom(dpy, "SAVE_TARGETS", False);
  XSync(dpy, False);
  say("ready");

  XSelectionRequestEvent request{};
  bool asked = false;
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (!asked && ev.type == SelectionRequest && ev.xselectionrequest.target == save_targets) {
        request = ev.xselectionrequest;
        asked = true;
        say("asked");
      }
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) break;
  }
  if (asked) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = None;
    reply.xselection.time = request.time;
    XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
  }
  XCloseDisplay(dpy);
  return 0;
}
