// A tiny X client that keeps the agent's display busy in a known way, for the end-to-end
// benchmarks. It covers the whole screen with one override-redirect window and then, by mode:
//   scroll HZ   repaints the whole window HZ times a second with a detailed pattern shifted by a
//               few pixels each time (every frame differs, and the JPEG encoder has real work);
//   static      paints the pattern once and leaves it alone;
//   blocks HZ   repaints the whole window HZ times a second as a few large rectangles of flat
//               colour, a new layout and new colours each time (every frame differs, yet the
//               JPEG encoder has little detail to code: a screen of big flat areas);
//   colours     reads "R G B" lines on stdin, fills the window with that colour, and prints
//               "painted R G B EPOCH_MS" once the X server has done it (XSync), so that a viewer
//               on the same machine can measure when the change reaches its canvas.
// It prints "ready" once the window is mapped and first painted; scrolling or painting blocks,
// it prints "frames N EPOCH_MS" every HZ frames (every 60 above 60 Hz).
// Build: cc -O2 -o painter painter.c -lX11   (the bench scripts do this themselves)
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double epoch_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Like a desktop: a title bar, a gradient side panel, rows of text-like noise and flat paper;
// twice the screen wide so that a shifted copy always has something to show.
static Pixmap make_pattern(Display* d, Window w, GC gc, int width, int height) {
  int depth = DefaultDepth(d, DefaultScreen(d));
  Pixmap pm = XCreatePixmap(d, w, width * 2, height, depth);
  XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), depth, ZPixmap, 0, NULL,
                             width * 2, height, 32, 0);
  img->data = malloc((size_t)img->bytes_per_line * height);
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 2; ++x) {
      int xx = x % width;
      unsigned r, g, b;
      if (y < 40) {
        r = 60, g = 40, b = 30;
      } else if (xx < width / 6) {
        r = (y / 5) & 255, g = 90, b = 120;
      } else if ((y / 18) % 2 == 0 && xx < width * 4 / 5) {
        noise = noise * 1103515245 + 12345;
        unsigned ink = (noise >> 16) % 3 == 0 ? 20 : 245;
        r = g = b = ink;
      } else {
        r = g = b = 245;
      }
      XPutPixel(img, x, y, (r << 16) | (g << 8) | b);
    }
  }
  XPutImage(d, pm, gc, img, 0, 0, 0, 0, width * 2, height);
  XDestroyImage(img);
  return pm;
}

static uint32_t next_random(uint32_t* s) {
  *s = *s * 1103515245 + 12345;
  return (*s >> 8) & 0xffffff;
}

// Cuts the screen into a grid of 2 to 4 columns and 2 or 3 rows at random places, fills each
// cell with a random colour and puts one more rectangle across the middle of it all. Edges
// fall on the encoder's 16-pixel blocks: the pictures stay near the size of a flat screen.
static void paint_blocks(Display* d, Window w, GC gc, int width, int height, uint32_t* seed) {
  int columns = 2 + next_random(seed) % 3, rows = 2 + next_random(seed) % 2;
  int xs[5], ys[4];
  xs[0] = 0, xs[columns] = width, ys[0] = 0, ys[rows] = height;
  for (int i = 1; i < columns; ++i) {
    xs[i] = (width * i / columns + (int)(next_random(seed) % 161) - 80) & ~15;
  }
  for (int i = 1; i < rows; ++i) {
    ys[i] = (height * i / rows + (int)(next_random(seed) % 161) - 80) & ~15;
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      XSetForeground(d, gc, next_random(seed));
      XFillRectangle(d, w, gc, xs[c], ys[r], xs[c + 1] - xs[c], ys[r + 1] - ys[r]);
    }
  }
  XSetForeground(d, gc, next_random(seed));
  int x = (width / 4 + (int)(next_random(seed) % 256)) & ~15;
  int y = (height / 4 + (int)(next_random(seed) % 256)) & ~15;
  XFillRectangle(d, w, gc, x, y, (width / 3) & ~15, (height / 3) & ~15);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: painter scroll HZ | blocks HZ | static | colours\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "painter: cannot open display\n");
    return 1;
  }
  int s = DefaultScreen(d);
  int width = DisplayWidth(d, s), height = DisplayHeight(d, s);
  XSetWindowAttributes a = {0};
  a.override_redirect = True;
  a.background_pixel = BlackPixel(d, s);
  Window w = XCreateWindow(d, RootWindow(d, s), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XSelectInput(d, w, ExposureMask);
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, NULL);
  XEvent e;
  do XNextEvent(d, &e);
  while (e.type != Expose);

  if (strcmp(argv[1], "colours") == 0) {
    XSetForeground(d, gc, 0);
    XFillRectangle(d, w, gc, 0, 0, width, height);
    XSync(d, False);
    printf("ready\n");
    unsigned r, g, b;
    while (scanf("%u %u %u", &r, &g, &b) == 3) {
      XSetForeground(d, gc, (r << 16) | (g << 8) | b);
      XFillRectangle(d, w, gc, 0, 0, width, height);
      XSync(d, False);
      printf("painted %u %u %u %.3f\n", r, g, b, epoch_ms());
    }
    return 0;
  }

  int blocks = strcmp(argv[1], "blocks") == 0;
  uint32_t seed = 1;
  Pixmap pm = None;
  if (blocks) {
    paint_blocks(d, w, gc, width, height, &seed);
  } else {
    pm = make_pattern(d, w, gc, width, height);
    XCopyArea(d, pm, w, gc, 0, 0, width, height, 0, 0);
  }
  XSync(d, False);
  printf("ready\n");
  if (strcmp(argv[1], "static") == 0) {
    for (;;) XNextEvent(d, &e);  // keeps the window; repaints nothing
  }
  double hz = argc > 2 ? atof(argv[2]) : 60;
  long period = (long)(1e9 / hz);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  // About once a second, and at least every 60 frames.
  unsigned long tick = hz >= 60 ? 60 : hz >= 1 ? (unsigned long)hz : 1;
  for (unsigned long frame = 1;; ++frame) {
    if (blocks) {
      paint_blocks(d, w, gc, width, height, &seed);
    } else {
      XCopyArea(d, pm, w, gc, (int)((frame * 7) % width), 0, width, height, 0, 0);
    }
    XSync(d, False);
    while (XPending(d)) XNextEvent(d, &e);
    // So that a benchmark can tell the rate the screen really changed at on a busy machine.
    if (frame % tick == 0) printf("frames %lu %.3f\n", frame, epoch_ms());
    next.tv_nsec += period;
    while (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, next.tv_sec++;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
}
