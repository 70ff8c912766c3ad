/* Drops files onto the X window under a point of the screen, speaking the XDND protocol
   (version 3, the framework's) as a file manager does, for checking drops into the
   standalone app by hand: xdnd-drop X Y FILE... (absolute paths, no characters that a URI
   would escape). With XDND_HOLD=SECONDS the files hover that long before the drop, so a
   screenshot can show the highlight. Exit 0 when the target accepted and finished the drop.

     gcc -O1 -o xdnd-drop tests/xdnd/xdnd-drop.c -lX11
     Xvfb :77 -screen 0 1600x1000x24 &  DISPLAY=:77 "build/.../Standalone/TAVO DRUM BOX" &
     DISPLAY=:77 XDND_HOLD=2 ./xdnd-drop 624 402 /tmp/Pack/kick.wav & sleep 1; DISPLAY=:77 import -window root hover.png

   The framework answers every position with "accepts" whatever the window wants; what the
   window does with the files is its own (a refused file is simply not taken). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static Display* d;
static Atom aAware, aEnter, aPosition, aStatus, aDrop, aFinished, aSelection, aUriList, aCopy, aLeave;

static int isAware (Window w)
{
    Atom type; int format; unsigned long n, after; unsigned char* data = NULL;
    int ok = XGetWindowProperty (d, w, aAware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success && n > 0;
    if (data) XFree (data);
    return ok;
}

static void send (Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent e; memset (&e, 0, sizeof e);
    e.xclient.type = ClientMessage; e.xclient.display = d; e.xclient.window = target;
    e.xclient.message_type = type; e.xclient.format = 32;
    e.xclient.data.l[0] = l0; e.xclient.data.l[1] = l1; e.xclient.data.l[2] = l2; e.xclient.data.l[3] = l3; e.xclient.data.l[4] = l4;
    XSendEvent (d, target, False, NoEventMask, &e);
    XFlush (d);
}

static double now (void) { struct timeval t; gettimeofday (&t, NULL); return t.tv_sec + t.tv_usec * 1e-6; }

int main (int argc, char** argv)
{
    if (argc < 4) { fprintf (stderr, "usage: xdnd-drop X Y FILE...\n"); return 2; }
    const int x = atoi (argv[1]), y = atoi (argv[2]);
    setvbuf (stdout, NULL, _IOLBF, 0);
    d = XOpenDisplay (NULL);
    if (! d) { fprintf (stderr, "no display\n"); return 2; }

    aAware = XInternAtom (d, "XdndAware", False); aEnter = XInternAtom (d, "XdndEnter", False);
    aPosition = XInternAtom (d, "XdndPosition", False); aStatus = XInternAtom (d, "XdndStatus", False);
    aDrop = XInternAtom (d, "XdndDrop", False); aFinished = XInternAtom (d, "XdndFinished", False);
    aSelection = XInternAtom (d, "XdndSelection", False); aUriList = XInternAtom (d, "text/uri-list", False);
    aCopy = XInternAtom (d, "XdndActionCopy", False); aLeave = XInternAtom (d, "XdndLeave", False);

    char uris[8192] = "";
    for (int i = 3; i < argc; ++i) { strcat (uris, "file://"); strcat (uris, argv[i]); strcat (uris, "\r\n"); }

    /* The aware window under the point, from the root down. */
    Window root = DefaultRootWindow (d), w = root, child, target = None;
    int cx, cy;
    while (XTranslateCoordinates (d, root, w, x, y, &cx, &cy, &child) && child != None)
    {
        w = child;
        if (target == None && isAware (w)) target = w;
    }
    if (target == None) { fprintf (stderr, "no XdndAware window at %d,%d\n", x, y); return 1; }

    Window source = XCreateSimpleWindow (d, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner (d, aSelection, source, CurrentTime);

    send (target, aEnter, (long) source, 3L << 24, (long) aUriList, 0, 0);
    send (target, aPosition, (long) source, 0, (x << 16) | y, CurrentTime, (long) aCopy);

    int accepted = -1, finished = 0, dropped = 0, held = 0;
    const double hold = getenv ("XDND_HOLD") ? atof (getenv ("XDND_HOLD")) : 0.0;
    double holdUntil = 0.0, nextMove = 0.0;
    int wiggle = 0;
    const double end = now() + 10.0 + hold;
    while (! finished && now() < end)
    {
        if (! XPending (d))
        {
            usleep (10000);
            if (held && ! dropped)
            {
                if (now() >= holdUntil) { dropped = 1; send (target, aDrop, (long) source, 0, CurrentTime, 0, 0); }
                else if (now() >= nextMove) { nextMove = now() + 0.1; wiggle = ! wiggle; send (target, aPosition, (long) source, 0, ((x + wiggle) << 16) | y, CurrentTime, (long) aCopy); }
            }
            continue;
        }
        XEvent e; XNextEvent (d, &e);

        if (e.type == SelectionRequest)
        {
            XSelectionRequestEvent* r = &e.xselectionrequest;
            XEvent reply; memset (&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify; reply.xselection.requestor = r->requestor;
            reply.xselection.selection = r->selection; reply.xselection.target = r->target;
            reply.xselection.time = r->time; reply.xselection.property = None;
            if (r->target == aUriList)
            {
                XChangeProperty (d, r->requestor, r->property, aUriList, 8, PropModeReplace, (unsigned char*) uris, (int) strlen (uris));
                reply.xselection.property = r->property;
            }
            XSendEvent (d, r->requestor, False, NoEventMask, &reply);
            XFlush (d);
            printf ("served selection (%s)\n", r->target == aUriList ? "text/uri-list" : "other");
        }
        else if (e.type == ClientMessage && e.xclient.message_type == aStatus)
        {
            accepted = (int) (e.xclient.data.l[1] & 1);
            printf ("status: %s\n", accepted ? "accepts" : "refuses");
            if (! dropped && hold > 0.0 && ! held)
            {
                held = 1; /* keep hovering; positions follow from the idle loop */
                holdUntil = now() + hold;
                continue;
            }
            if (! dropped && now() >= holdUntil)
            {
                dropped = 1;
                if (accepted) send (target, aDrop, (long) source, 0, CurrentTime, 0, 0);
                else { send (target, aLeave, (long) source, 0, 0, 0, 0); break; }
            }
        }
        else if (e.type == ClientMessage && e.xclient.message_type == aFinished)
        {
            finished = 1;
            printf ("finished\n");
        }
    }

    XCloseDisplay (d);
    return accepted == 1 && finished ? 0 : 1;
}
