// The draw renderer.
#include "view/terminal/draw.h"

#include <algorithm>
#include <cmath>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/cycles.h"
#include "datatypes/pair.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/fire.h"
#include "view/terminal/calls.h"
#include "view/terminal/faces.h"

namespace zav::gui {

namespace {

// Code point that plot writes into each cell it marks; the pen colour goes into that cell's
// foreground.
constexpr u32 FULL_BLOCK = 0x2588;
// Radii past this draw as this: a walk over a huge ellipse would take
// seconds, and nothing of it that far out reaches a screen.
constexpr i64 MAX_RADIUS = i64(1) << 16;

// ---- the command words --------------------------------------------------------

#define ZAV_DRAW_WORDS(X)                                                                                  \
    X(pen, "pen") X(fill_pen, "fill-pen") X(box, "box") X(line, "line") X(triangle, "triangle")            \
    X(polygon, "polygon") X(circle, "circle") X(ellipse, "ellipse") X(anti_alias, "anti-alias")             \
    X(font, "font") X(text, "text") X(arc, "arc") X(curve, "curve") X(spline, "spline") X(image, "image")   \
    X(line_width, "line-width") X(line_join, "line-join") X(line_cap, "line-cap")                          \
    X(line_pattern, "line-pattern") X(shadow, "shadow") X(clip, "clip") X(shape, "shape")                  \
    X(rotate, "rotate") X(scale, "scale") X(translate, "translate") X(skew, "skew")                        \
    X(transform, "transform") X(push, "push") X(matrix, "matrix") X(reset_matrix, "reset-matrix")           \
    X(invert_matrix, "invert-matrix") X(off, "off") X(linear, "linear") X(radial, "radial")                \
    X(diamond, "diamond") X(pattern, "pattern") X(bitmap, "bitmap") X(pad, "pad") X(repeat, "repeat")      \
    X(reflect, "reflect") X(tile, "tile") X(flip_x, "flip-x") X(flip_y, "flip-y") X(flip_xy, "flip-xy")     \
    X(clamp, "clamp") X(closed, "closed") X(border, "border") X(crop, "crop") X(inset, "inset")             \
    X(replace, "replace") X(intersect, "intersect") X(union_, "union") X(xor_, "xor") X(exclude, "exclude") \
    X(fill_pen_lit, "fill-pen") X(move, "move") X(hline, "hline") X(vline, "vline") X(sweep, "sweep")       \
    X(large, "large") X(curv, "curv") X(qcurve, "qcurve") X(qcurv, "qcurv") X(close, "close")               \
    X(backdrop, "backdrop") X(bold, "bold") X(italic, "italic") X(underline, "underline")                  \
    X(strike, "strike")

// One symbol per draw keyword, made by words(). The same X-macro list gives both the fields and
// the strings they are made from. fill_pen and fill_pen_lit both hold the symbol made from
// "fill-pen".
struct Words {
#define ZAV_DRAW_FIELD(name, text) i32 name;
    ZAV_DRAW_WORDS(ZAV_DRAW_FIELD)
#undef ZAV_DRAW_FIELD
};

// Makes the symbol for "pen" on every call and compares its raw value with the one saved at the
// last build. When it differs, every field is made and resolved again. Callers compare these
// fields with alias(), so a reference kept across a runtime restart would hold stale symbols.
const Words& words() {
    static Words w;
    static u32 made_for = 0;
    // Symbols are made again when the runtime starts again (tests).
    u32 now = static_cast<u32>(symbol::make("pen"));
    if (made_for != now) {
#define ZAV_DRAW_MAKE(name, text) w.name = symbol::resolve(symbol::make(text));
        ZAV_DRAW_WORDS(ZAV_DRAW_MAKE)
#undef ZAV_DRAW_MAKE
        made_for = now;
    }
    return w;
}

// ---- errors ---------------------------------------------------------------------

// With system/view/silent? on, a draw block is abandoned at its first error
// without raising it: the commands before it stay drawn.
struct Abandon {};

// When the view's silent? field is a true logic value, throws Abandon. draw_commands and
// draw_text_styles catch it, so drawing stops and no error is raised. Otherwise fire raises a
// script error with the given id and the position `at`.
[[noreturn]] void draw_error(const char* id, const Cell* at) {
    const Cell* silent = view_field(face::sym().silent_q);
    if (TYPE_OF(silent) == TYPE_LOGIC && silent->data1) throw Abandon{};
    fire("script", id, at);
}

// ---- reading arguments ---------------------------------------------------------

// A position in a draw block; cells are fetched by index, since drawing can
// allocate (a rich-text face given to `text`).
struct Cursor {
    // Copy of the block cell. pos is an absolute index into its buffer, and tail is the buffer's
    // length at the moment the cursor was made.
    Cell block;  // head at the block's start
    u32 pos, tail;

    // Fetches by absolute index on each call rather than keeping a pointer, so a read after an
    // allocation sees the buffer as it is then.
    Cell* at(u32 i) const { return block::zs_abs_at(&block, i); }
    bool end() const { return pos >= tail; }
    Cell* peek() const { return end() ? nullptr : at(pos); }
    // Reports the error against a copy of the block whose head is moved to at_pos, so the error
    // points at the offending value rather than the block's start.
    [[noreturn]] void invalid(u32 at_pos) const {
        Cell here = block;
        series_head(&here) = at_pos;
        draw_error("draw-invalid", &here);
    }
    [[noreturn]] void invalid() const { invalid(pos); }
};

i32 alias(const Cell* v) { return face::word_alias(v); }

// A null value is never a lit-word, so this can take c.peek() directly at the end of a block.
bool is_lit_word(const Cell* v, i32 sym) { return v && TYPE_OF(v) == TYPE_LIT_WORD && alias(v) == sym; }

// The value a word refers to, for arguments that may be given by a word.
const Cell* deref(const Cell* v) {
    // Only words with a nonzero data1 are looked up with context::get. Any other value, null
    // included, comes back unchanged, and the caller's type check then rejects it.
    if (v && TYPE_OF(v) == TYPE_WORD && v->data1) return context::get(v);
    return v;
}

bool point_q(const Cell* v) { return v && (TYPE_OF(v) == TYPE_PAIR || TYPE_OF(v) == TYPE_POINT2D); }
bool number_q(const Cell* v) { return v && (TYPE_OF(v) == TYPE_INTEGER || TYPE_OF(v) == TYPE_FLOAT); }
bool color_q(const Cell* v) { return v && TYPE_OF(v) == TYPE_TUPLE; }

struct Point {
    i64 x, y;
};

// planar yields 0, 0 for anything that is not a point. NaN becomes 0. Other values are clamped to
// the i32 range and then truncated toward zero: 3.7 gives 3, -3.7 gives -3, and 1e20 gives
// 2147483647.
Point point_of(const Cell* v) {
    float x, y;
    face::planar(v, &x, &y);
    auto trunc = [](float f) -> i64 {
        if (!(f == f)) return 0;
        return static_cast<i64>(std::clamp<double>(f, -2147483648.0, 2147483647.0));
    };
    return {trunc(x), trunc(y)};
}

// Precondition: number_q(v). An integer's payload in data2 is read as a signed 32-bit value, and a
// float is read through cell_float.
double number_of(const Cell* v) {
    return TYPE_OF(v) == TYPE_INTEGER ? static_cast<double>(static_cast<i32>(v->data2)) : cell_float(v);
}

// Required argument: on a non-point, invalid() reports at the current position without consuming
// anything. On success exactly one cell is consumed.
Point take_point(Cursor& c) {
    Cell* v = c.peek();
    if (!point_q(v)) c.invalid();
    c.pos++;
    return point_of(v);
}

double take_number(Cursor& c) {
    Cell* v = c.peek();
    if (!number_q(v)) c.invalid();
    c.pos++;
    return number_of(v);
}

// Optional argument: returns false and leaves pos unchanged when the next value is not a point. p
// may be null when only the check and the consumption are wanted.
bool opt_point(Cursor& c, Point* p = nullptr) {
    Cell* v = c.peek();
    if (!point_q(v)) return false;
    if (p) *p = point_of(v);
    c.pos++;
    return true;
}

bool opt_number(Cursor& c) {
    if (!number_q(c.peek())) return false;
    c.pos++;
    return true;
}

bool opt_integer(Cursor& c) {
    Cell* v = c.peek();
    if (!v || TYPE_OF(v) != TYPE_INTEGER) return false;
    c.pos++;
    return true;
}

// A word is replaced by the value it refers to, so a word holding a tuple counts as a colour.
// Either way, exactly one cell is consumed. color may be null when the caller only skips the
// colour.
bool opt_color(Cursor& c, u32* color = nullptr) {
    const Cell* v = c.peek();
    if (v && TYPE_OF(v) == TYPE_WORD) v = deref(v);
    if (!color_q(v)) return false;
    if (color) *color = tuple_color(v);
    c.pos++;
    return true;
}

// Matches only plain words, by case-folded alias, against each listed symbol. It consumes at most
// one cell, and an empty list never matches.
bool opt_word(Cursor& c, std::initializer_list<i32> syms) {
    Cell* v = c.peek();
    if (!v || TYPE_OF(v) != TYPE_WORD) return false;
    for (i32 s : syms)
        if (alias(v) == s) {
            c.pos++;
            return true;
        }
    return false;
}

// A block argument, when one follows: drawn with the same context.
bool opt_block(Cursor& c, Cell* out) {
    // The block is copied into out, so the caller holds its own cell rather than a pointer into a
    // buffer that may move.
    Cell* v = c.peek();
    if (!v || TYPE_OF(v) != TYPE_BLOCK) return false;
    *out = *v;
    c.pos++;
    return true;
}

// ---- painting ------------------------------------------------------------------

bool in_clip(const DrawContext& ctx, i64 x, i64 y) {
    // Takes screen coordinates, with the origin already added. Passes only inside the half-open
    // clip rectangle, left to right and top to bottom, that also lies on the screen.
    return x >= ctx.clip.left && x < ctx.clip.right && y >= ctx.clip.top && y < ctx.clip.bottom && x >= 0 &&
           y >= 0 && x < screen.width && y < screen.height;
}

// Does nothing while the pen is off. Otherwise clears ATTR_CONTINUATION, so the marked cell
// carries only the pen glyph.
void plot(DrawContext& ctx, i64 x, i64 y) {
    if (!ctx.pen_on || !in_clip(ctx, x, y)) return;
    ScreenCell& c = screen.at(static_cast<i32>(x), static_cast<i32>(y));
    c.cp = FULL_BLOCK;
    c.fg = ctx.pen;
    c.attrs &= ~ATTR_CONTINUATION;
}

// Ignores fill_on; each caller checks it first. It sets the background colour and leaves fg as it
// was.
void fill_cell(DrawContext& ctx, i64 x, i64 y) {
    if (!in_clip(ctx, x, y)) return;
    ScreenCell& c = screen.at(static_cast<i32>(x), static_cast<i32>(y));
    c.cp = 32;
    c.bg = ctx.fill;
    c.attrs &= ~ATTR_CONTINUATION;
}

// Fills a row from x0 to x1 (inclusive, either order), only inside the clip.
void fill_row(DrawContext& ctx, i64 y, i64 x0, i64 x1) {
    // The range is first cut to the clip and the screen, so the loop stays bounded however far out
    // the ends lie. For example, x0 = -1e9, x1 = 5 and clip.left = 2 walks only the cells 2 to 5;
    // in_clip still checks y.
    if (x0 > x1) std::swap(x0, x1);
    x0 = std::max<i64>(x0, std::max(ctx.clip.left, 0));
    x1 = std::min<i64>(x1, std::min(ctx.clip.right, screen.width) - 1);
    for (i64 x = x0; x <= x1; x++) fill_cell(ctx, x, y);
}

// The part of a segment inside the clip, on whole cells (Liang-Barsky), so
// that a walk never runs over cells far outside.
bool clip_segment(const DrawContext& ctx, i64& x0, i64& y0, i64& x1, i64& y1) {
    // Bounds are inclusive last cells: right is one less than the smaller of clip.right and the
    // screen width.
    double left = std::max(ctx.clip.left, 0), top = std::max(ctx.clip.top, 0);
    double right = std::min(ctx.clip.right, screen.width) - 1, bottom = std::min(ctx.clip.bottom, screen.height) - 1;
    if (left > right || top > bottom) return false;
    double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
    double t0 = 0, t1 = 1;
    // Liang-Barsky terms for the left, right, top and bottom edges in that order. t is where the
    // segment meets an edge, as a fraction from 0 at (x0, y0) to 1 at (x1, y1).
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {static_cast<double>(x0) - left, right - static_cast<double>(x0),
                         static_cast<double>(y0) - top, bottom - static_cast<double>(y0)};
    for (int i = 0; i < 4; i++) {
        // A segment parallel to this edge lies wholly outside the clip when q is negative.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
        } else {
            double t = q[i] / p[i];
            // An edge the segment enters through raises t0; an edge it leaves through lowers t1.
            // Example: (-10, 0) to (10, 0) with bounds 0 to 4 gives t0 = 0.5 and t1 = 0.7.
            if (p[i] < 0) t0 = std::max(t0, t);
            else t1 = std::min(t1, t);
        }
    }
    if (t0 > t1) return false;
    // The far end is moved first, because it is measured from the original x0 and y0. Moving the
    // start first would offset the far end as well. Continuing the example: x1 = -10 + 14 = 4,
    // then x0 = -10 + 10 = 0.
    if (t1 < 1) {
        x1 = x0 + std::llround(dx * t1);
        y1 = y0 + std::llround(dy * t1);
    }
    if (t0 > 0) {
        x0 = x0 + std::llround(dx * t0);
        y0 = y0 + std::llround(dy * t0);
    }
    return true;
}

}  // namespace

// w may be null, giving widget id 0. The fields not set here keep DrawContext's defaults.
DrawContext draw_begin(const Widget* w, i32 x, i32 y, Rect clip, u32 flags) {
    DrawContext ctx;
    ctx.widget = w ? w->id : 0;
    ctx.ox = x;
    ctx.oy = y;
    ctx.clip = clip;
    ctx.flags = flags;
    return ctx;
}

// Takes coordinates relative to the context origin. After clipping, it steps Bresenham's error
// term in any direction. Example: (0, 0) to (3, 1) marks (0, 0), (1, 0), (2, 1) and (3, 1).
void plot_line(DrawContext& ctx, i64 x0, i64 y0, i64 x1, i64 y1) {
    x0 += ctx.ox;
    x1 += ctx.ox;
    y0 += ctx.oy;
    y1 += ctx.oy;
    if (!clip_segment(ctx, x0, y0, x1, y1)) return;
    // dy is kept negative, so err = dx + dy starts as the balance between the two axes.
    i64 dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    i64 sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    i64 err = dx + dy;
    for (;;) {
        plot(ctx, x0, y0);
        // The inner breaks stop a step past an end on one axis when the rounded ends from
        // clip_segment leave the error term off.
        if (x0 == x1 && y0 == y1) break;
        i64 e2 = 2 * err;
        if (e2 >= dy) {
            if (x0 == x1) break;
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            if (y0 == y1) break;
            err += dx;
            y0 += sy;
        }
    }
}

// Radii may be negative; their magnitudes are used, capped at MAX_RADIUS. The ellipse is dropped
// when its bounding box misses the clip, tested with the centre in screen coordinates.
void plot_ellipse(DrawContext& ctx, i64 cx, i64 cy, i64 rx, i64 ry) {
    cx += ctx.ox;
    cy += ctx.oy;
    rx = std::min(std::abs(rx), MAX_RADIUS);
    ry = std::min(std::abs(ry), MAX_RADIUS);
    // Nothing of it reaches the clip: nothing to walk.
    if (cx + rx < ctx.clip.left || cx - rx >= ctx.clip.right || cy + ry < ctx.clip.top || cy - ry >= ctx.clip.bottom)
        return;
    // Marks an outline cell. With fill on, it also fills its row from the cell just inside the
    // outline to the centre column cx. The four mirrored calls together cover both halves of each
    // row.
    auto point = [&](i64 px, i64 py) {
        plot(ctx, px, py);
        if (ctx.fill_on && px != cx) fill_row(ctx, py, px < cx ? px + 1 : px - 1, cx);
    };
    // With radii capped at 2^16, the squares are at most 2^32, and (1 - 2 * rx) * b2 starts near
    // -2^49, within i64.
    i64 a2 = rx * rx, b2 = ry * ry;
    i64 x = -rx, y = 0;
    i64 dx = (1 - 2 * rx) * b2, dy = a2;
    i64 err = dx + a2;
    // Walks one quadrant from (-rx, 0) up to x = 0. The error term decides whether x, y or both
    // advance, and each step is mirrored into the other three quadrants.
    while (x <= 0) {
        point(cx - x, cy + y);
        point(cx + x, cy + y);
        point(cx + x, cy - y);
        point(cx - x, cy - y);
        i64 e2 = 2 * err;
        if (e2 >= dx) {
            x++;
            dx += 2 * b2;
            err += dx;
        }
        if (e2 <= dy) {
            y++;
            dy += 2 * a2;
            err += dy;
        }
    }
    // For a narrow ellipse, the first loop can end before y reaches ry. The remaining tip cells
    // are then marked on the centre column.
    while (y++ < ry) {
        point(cx, cy + y);
        point(cx, cy - y);
    }
}

// Vertices are moved to screen coordinates and sorted by y. Each row is filled between the long
// edge p0 to p2 and either p0 to p1 (upper part) or p1 to p2 (lower part). The outline is drawn
// afterward, so it lands on the filled cells.
void draw_triangle(DrawContext& ctx, const i64 xs[3], const i64 ys[3]) {
    Point p[3] = {{xs[0] + ctx.ox, ys[0] + ctx.oy}, {xs[1] + ctx.ox, ys[1] + ctx.oy}, {xs[2] + ctx.ox, ys[2] + ctx.oy}};
    std::sort(p, p + 3, [](const Point& a, const Point& b) { return a.y < b.y; });
    // A triangle whose three vertices share one row has h = 0 and gets no fill, only its outline.
    if (ctx.fill_on && p[2].y > p[0].y) {
        i64 h = p[2].y - p[0].y;
        // Only the rows inside the clip are walked.
        i64 first = std::max<i64>(0, std::max(ctx.clip.top, 0) - p[0].y);
        i64 last = std::min<i64>(h, std::min(ctx.clip.bottom, screen.height) - p[0].y);
        for (i64 i = first; i < last; i++) {
            // The lower edge is used past p1's row, or from the start when p0 and p1 share a row.
            // This choice keeps both divisors nonzero. Example: p0 = (0, 0), p1 = (4, 2) and p2 =
            // (0, 4) fill row 1 from 0 to 2, and row 3 also from 0 to 2.
            bool lower = i > p[1].y - p[0].y || p[1].y == p[0].y;
            double a = static_cast<double>(i) / static_cast<double>(h);
            double b = static_cast<double>(i - (lower ? p[1].y - p[0].y : 0)) /
                       static_cast<double>(lower ? p[2].y - p[1].y : p[1].y - p[0].y);
            // The cast truncates toward zero, so edge x values round toward zero rather than to
            // the nearest cell.
            i64 xa = p[0].x + static_cast<i64>(static_cast<double>(p[2].x - p[0].x) * a);
            i64 xb = lower ? p[1].x + static_cast<i64>(static_cast<double>(p[2].x - p[1].x) * b)
                           : p[0].x + static_cast<i64>(static_cast<double>(p[1].x - p[0].x) * b);
            fill_row(ctx, p[0].y + i, xa, xb);
        }
    }
    if (ctx.pen_on) {
        // The edges in the context's coordinates again: plot_line adds the origin.
        for (int i = 0; i < 3; i++) {
            int j = (i + 1) % 3;
            plot_line(ctx, xs[i], ys[i], xs[j], ys[j]);
        }
    }
}

// The corners may come in any order. Border characters are placed by comparison with the unclipped
// sides, so a side cut off by the clip or the screen shows no border.
void draw_box(DrawContext& ctx, i64 ax, i64 ay, i64 bx, i64 by) {
    i64 x0 = std::min(ax, bx), x1 = std::max(ax, bx), y0 = std::min(ay, by), y1 = std::max(ay, by);
    // Rejects, in context coordinates, boxes whose far corner is at or before 0, or whose near
    // corner lies past the clip's width or height.
    if (x0 > ctx.clip.right - ctx.clip.left || x1 <= 0 || y0 > ctx.clip.bottom - ctx.clip.top || y1 <= 0) return;
    i64 left = x0 + ctx.ox, top = y0 + ctx.oy, right = x1 + ctx.ox, bottom = y1 + ctx.oy;
    i64 last_col = std::min<i64>(right, screen.width - 1), last_row = std::min<i64>(bottom, screen.height - 1);
    i64 col0 = std::max<i64>(left, std::max(ctx.clip.left, 0)), row0 = std::max<i64>(top, std::max(ctx.clip.top, 0));
    for (i64 y = row0; y <= last_row && y < ctx.clip.bottom; y++)
        for (i64 x = col0; x <= last_col && x < ctx.clip.right; x++) {
            ScreenCell& c = screen.at(static_cast<i32>(x), static_cast<i32>(y));
            c.attrs &= ~ATTR_CONTINUATION;
            // Fill comes first and is cleared of continuation. Only cells on the box's edges then
            // get a pen character, so inner cells keep the fill.
            if (ctx.fill_on) {
                c.cp = 32;
                c.bg = ctx.fill;
            }
            if (!ctx.pen_on) continue;
            bool l = x == left, r = x == right, t = y == top, b = y == bottom;
            u32 ch = 0;
            // Corners are tested first, then vertical sides, then horizontal edges. A box one cell
            // wide and one cell high gets the first corner's code point.
            if (t && l) ch = 0x250C;
            else if (t && r) ch = 0x2510;
            else if (b && l) ch = 0x2514;
            else if (b && r) ch = 0x2518;
            else if (l || r) ch = 0x2502;
            else if (t || b) ch = 0x2500;
            if (ch) {
                c.cp = ch;
                c.fg = ctx.pen;
            }
        }
}

namespace {

// Declared ahead because command, push and sub_block recurse into it.
void run(DrawContext& ctx, Cell* block);

// pen and fill-pen: a colour, off, or a gradient, pattern or bitmap pen
// (checked; the pens stay as they were).
void pen_command(DrawContext& ctx, Cursor& c, bool fill) {
    const Words& w = words();
    u32 color;
    if (opt_color(c, &color)) {
        if (fill) {
            ctx.fill = rgb_to_256(color);
            ctx.fill_on = true;
        } else {
            ctx.pen = rgb_to_256(color);
            ctx.pen_on = true;
            // Text keeps following the pen until a font with a colour sets font_set.
            if (!ctx.font_set) ctx.text_color = ctx.pen;
        }
        return;
    }
    if (opt_word(c, {w.off})) {
        if (fill) ctx.fill_on = false;
        else ctx.pen_on = false;
        return;
    }
    auto tile = [&] { opt_word(c, {w.tile, w.flip_x, w.flip_y, w.flip_xy, w.clamp}); };
    // Needs at least one colour stop, each optionally followed by a float. After the stops come
    // any run of points and numbers and an optional pad, repeat or reflect.
    if (opt_word(c, {w.linear, w.radial, w.diamond})) {
        u32 stops = 0;
        while (opt_color(c)) {
            stops++;
            if (c.peek() && TYPE_OF(c.peek()) == TYPE_FLOAT) c.pos++;
        }
        if (stops < 1) c.invalid();
        while (opt_point(c) || opt_number(c)) {}
        opt_word(c, {w.pad, w.repeat, w.reflect});
        return;
    }
    // A leading point must be followed by two integers, up to three numbers, and at least two
    // colours.
    if (point_q(c.peek())) {
        c.pos++;
        if (!opt_integer(c) || !opt_integer(c)) c.invalid();
        for (int i = 0; i < 3 && opt_number(c); i++) {}
        u32 colors = 0;
        while (opt_color(c)) colors++;
        if (colors < 2) c.invalid();
        return;
    }
    // A size point, an optional second pair of points, an optional tile word, then a required
    // block that is not drawn.
    if (opt_word(c, {w.pattern})) {
        take_point(c);
        if (opt_point(c)) take_point(c);
        tile();
        Cell blk;
        if (!opt_block(c, &blk)) c.invalid();
        return;
    }
    if (opt_word(c, {w.bitmap})) {
        const Cell* img = deref(c.peek());
        if (!img || TYPE_OF(img) != TYPE_IMAGE) c.invalid();
        c.pos++;
        if (opt_point(c)) take_point(c);
        tile();
        return;
    }
    c.invalid();
}

// A transform's optional 'pen or 'fill-pen.
void opt_pen_target(Cursor& c) {
    const Words& w = words();
    Cell* v = c.peek();
    if (is_lit_word(v, w.pen) || is_lit_word(v, w.fill_pen)) c.pos++;
}

// A block drawn between a save and a restore of the drawing state; this
// back-end keeps no state that the restore would put back.
void sub_block(DrawContext& ctx, Cursor& c) {
    // ctx is shared by reference, so pen, fill and font changes made inside the block stay in
    // effect after it.
    Cell blk;
    if (opt_block(c, &blk)) run(ctx, &blk);
}

void shape_block(Cell* block);

// Consumes any run of points and numbers without checking how many a command takes.
void check_shape_args(Cursor& c) {
    while (point_q(c.peek()) || number_q(c.peek())) c.pos++;
}

// Only checks a shape block's grammar and draws nothing. find_q rejects a block already being
// walked, and the Guard marks this one until return. Nested blocks, given directly or held by a
// word, are checked recursively.
void shape_block(Cell* block) {
    const Words& w = words();
    if (cycles::find_q(series_node(block))) draw_error("draw-infinite", block);
    cycles::Guard hold(series_node(block));
    Cursor c{*block, series_head(block), block::buffer_of(block)->length()};
    while (!c.end()) {
        Cell* v = c.peek();
        if (TYPE_OF(v) == TYPE_BLOCK) {
            Cell inner = *v;
            c.pos++;
            shape_block(&inner);
            continue;
        }
        if (TYPE_OF(v) != TYPE_WORD) c.invalid();
        i32 a = alias(v);
        if (a == w.move || a == w.line || a == w.hline || a == w.vline || a == w.curve || a == w.curv ||
            a == w.qcurve || a == w.qcurv) {
            c.pos++;
            check_shape_args(c);
        } else if (a == w.arc) {
            c.pos++;
            check_shape_args(c);
            while (opt_word(c, {w.sweep, w.large})) {}
        } else if (a == w.close) {
            c.pos++;
        } else {
            // A word that is not a shape command passes only if it refers to a block, which is
            // then checked as a nested shape.
            const Cell* held = deref(v);
            if (held && TYPE_OF(held) == TYPE_BLOCK) {
                Cell inner = *held;
                c.pos++;
                shape_block(&inner);
            } else {
                c.invalid();
            }
        }
    }
}

// Takes a position, then a string or an object. Any other object than a rich-text face with styles
// is consumed and draws nothing.
void text_command(DrawContext& ctx, Cursor& c) {
    Point p = take_point(c);
    const Cell* v = c.peek();
    if (!v || (TYPE_OF(v) != TYPE_STRING && TYPE_OF(v) != TYPE_OBJECT)) c.invalid();
    c.pos++;
    TextStyle st;
    // Escapes are on for plain strings and turned off again below for rich-text lines.
    st.attrs = ctx.flags | ATTR_ESCAPES;
    st.para = PARA_WRAP;
    // Colour precedence: the font's colour, then the pen when it is on, else 0.
    st.fg = ctx.font_set ? ctx.text_color : ctx.pen_on ? ctx.pen : 0;
    // The position is clamped to plus or minus 1e6, so the conversion to i32 cannot overflow even
    // for far-out coordinates.
    i32 x = static_cast<i32>(std::clamp<i64>(ctx.ox + p.x, -1000000, 1000000));
    i32 y = static_cast<i32>(std::clamp<i64>(ctx.oy + p.y, -1000000, 1000000));
    if (TYPE_OF(v) == TYPE_STRING) {
        render_text(text_of(v), x, y, ctx.clip, st);
        return;
    }
    // A rich-text face: its styled line, and its para's flags.
    Cell face = *v;
    Widget* w = of_face(&face);
    if (!w || w->kind != Kind::RICH_TEXT) return;
    kind_update(*w);
    // The widget is fetched again after kind_update, so nothing read afterward comes from the
    // pointer taken before the update.
    w = of_face(&face);
    if (!w || !w->styles) return;
    const Cell* para = face::facet(&face, face::PARA);
    if (TYPE_OF(para) == TYPE_OBJECT) st.para = para_flags(para);
    st.line = w->styles.get();
    st.attrs &= ~ATTR_ESCAPES;
    render_text(Text{}, x, y, ctx.clip, st);
}

// The command word has already been consumed. Each branch consumes its own arguments. Those
// without drawing support here (polygon, arc, curve, spline, image, transforms) only check them.
void command(DrawContext& ctx, Cursor& c, i32 word) {
    const Words& w = words();
    if (word == w.pen || word == w.fill_pen) return pen_command(ctx, c, word == w.fill_pen);
    if (word == w.box) {
        Point a = take_point(c), b = take_point(c);
        // A number after the two corners is consumed and not used.
        opt_number(c);
        return draw_box(ctx, a.x, a.y, b.x, b.y);
    }
    if (word == w.line) {
        Point a = take_point(c), b = take_point(c);
        plot_line(ctx, a.x, a.y, b.x, b.y);
        Point next;
        // Each further point continues the line from the previous end point.
        while (opt_point(c, &next)) {
            plot_line(ctx, b.x, b.y, next.x, next.y);
            b = next;
        }
        return;
    }
    if (word == w.triangle) {
        Point p[3] = {take_point(c), take_point(c), take_point(c)};
        i64 xs[3] = {p[0].x, p[1].x, p[2].x}, ys[3] = {p[0].y, p[1].y, p[2].y};
        return draw_triangle(ctx, xs, ys);
    }
    if (word == w.polygon) {
        for (int i = 0; i < 3; i++) take_point(c);
        while (opt_point(c)) {}
        return;
    }
    if (word == w.circle) {
        Point centre = take_point(c);
        double r = take_number(c);
        // A second number replaces the first. For example, `circle 10x5 4 3` uses r = 3.
        if (number_q(c.peek())) r = take_number(c);
        // Clamped before the cast, which truncates, so 2.9 becomes 2. A radius of 0 or less draws
        // nothing.
        i64 radius = static_cast<i64>(std::clamp(r, -1e12, 1e12));
        // The horizontal radius is twice the vertical one: radius 3 gives rx = 6 and ry = 3.
        if (radius > 0) plot_ellipse(ctx, centre.x, centre.y, 2 * radius, radius);
        return;
    }
    if (word == w.ellipse) {
        Point corner = take_point(c), size = take_point(c);
        if (size.x < 1 || size.y < 1) return;
        // Half sizes are rounded from size + 0.5: a size of 5 gives 2.75, which truncates to 2,
        // and a size of 6 gives 3.25, which truncates to 3. The centre is the corner plus these
        // halves.
        i64 hx = static_cast<i64>((static_cast<double>(size.x) + 0.5) / 2.0);
        i64 hy = static_cast<i64>((static_cast<double>(size.y) + 0.5) / 2.0);
        return plot_ellipse(ctx, corner.x + hx, corner.y + hy, hx, hy);
    }
    if (word == w.anti_alias) {
        if (!c.peek() || TYPE_OF(c.peek()) != TYPE_WORD) c.invalid();
        c.pos++;
        return;
    }
    if (word == w.font) {
        const Cell* f = deref(c.peek());
        if (!f || TYPE_OF(f) != TYPE_OBJECT) c.invalid();
        c.pos++;
        const Cell* color = face::field(f, face::sym().color);
        if (TYPE_OF(color) == TYPE_TUPLE) {
            ctx.text_color = rgb_to_256(tuple_color(color));
            ctx.font_set = true;
        } else {
            // A font without a tuple colour clears font_set, so text again follows the pen.
            ctx.font_set = false;
        }
        return;
    }
    if (word == w.text) return text_command(ctx, c);
    if (word == w.arc) {
        take_point(c);
        take_point(c);
        take_number(c);
        take_number(c);
        opt_word(c, {w.closed});
        return;
    }
    if (word == w.curve) {
        for (int i = 0; i < 3; i++) take_point(c);
        opt_point(c);
        return;
    }
    if (word == w.spline) {
        take_point(c);
        take_point(c);
        while (opt_point(c)) {}
        opt_word(c, {w.closed});
        return;
    }
    if (word == w.image) {
        const Cell* img = deref(c.peek());
        if (!img || TYPE_OF(img) != TYPE_IMAGE) c.invalid();
        c.pos++;
        while (opt_point(c)) {}
        opt_color(c);
        if (opt_word(c, {w.crop})) {
            take_point(c);
            take_point(c);
        } else {
            opt_word(c, {w.border});
        }
        return;
    }
    if (word == w.line_width) {
        take_number(c);
        return;
    }
    if (word == w.line_join || word == w.line_cap) {
        if (!c.peek() || TYPE_OF(c.peek()) != TYPE_WORD) c.invalid();
        c.pos++;
        return;
    }
    if (word == w.line_pattern) {
        if (!opt_integer(c)) c.invalid();
        while (opt_integer(c)) {}
        return;
    }
    if (word == w.shadow) {
        if (opt_word(c, {w.off})) return;
        take_point(c);
        opt_integer(c);
        opt_integer(c);
        opt_color(c);
        opt_word(c, {w.inset});
        return;
    }
    if (word == w.clip) {
        Cell blk;
        if (point_q(c.peek())) {
            take_point(c);
            take_point(c);
        } else if (opt_word(c, {w.shape})) {
            if (!opt_block(c, &blk)) c.invalid();
            shape_block(&blk);
        } else if (opt_block(c, &blk)) {
            shape_block(&blk);
        } else {
            c.invalid();
        }
        opt_word(c, {w.replace, w.intersect, w.union_, w.xor_, w.exclude});
        return sub_block(ctx, c);
    }
    if (word == w.shape) {
        Cell blk;
        if (!opt_block(c, &blk)) c.invalid();
        return shape_block(&blk);
    }
    if (word == w.rotate) {
        opt_pen_target(c);
        take_number(c);
        opt_point(c);
        return sub_block(ctx, c);
    }
    if (word == w.scale) {
        opt_pen_target(c);
        for (int i = 0; i < 2; i++) {
            Cell* v = c.peek();
            if (!number_q(v) && !(v && TYPE_OF(v) == TYPE_PERCENT)) c.invalid();
            c.pos++;
        }
        return sub_block(ctx, c);
    }
    if (word == w.translate) {
        opt_pen_target(c);
        take_point(c);
        return sub_block(ctx, c);
    }
    if (word == w.skew) {
        opt_pen_target(c);
        take_number(c);
        opt_number(c);
        return sub_block(ctx, c);
    }
    if (word == w.transform) {
        opt_pen_target(c);
        take_number(c);
        opt_point(c);
        take_number(c);
        take_number(c);
        take_point(c);
        return sub_block(ctx, c);
    }
    if (word == w.push) {
        Cell blk;
        if (!opt_block(c, &blk)) c.invalid();
        return run(ctx, &blk);
    }
    if (word == w.matrix) {
        opt_pen_target(c);
        const Cell* m = c.peek();
        // Needs a block of exactly six values, each an integer or a float, checked from the
        // block's head.
        if (!m || TYPE_OF(m) != TYPE_BLOCK || block::zs_length_q(m) != 6) c.invalid();
        Cell mat = *m;
        for (u32 i = 0; i < 6; i++)
            if (!number_q(block::zs_head(&mat) + i)) c.invalid();
        c.pos++;
        return;
    }
    if (word == w.reset_matrix || word == w.invert_matrix) return opt_pen_target(c);
    // An unknown word is reported at the word itself, one before pos, since the word was already
    // consumed.
    c.invalid(c.pos - 1);
}

// Each value is one of three kinds: a word runs a command, a set-word is bound, and a nested block
// is drawn with the same context. Anything else raises draw-invalid. The collector guard keeps the
// block alive while commands allocate, and the cycle guard rejects re-entry into the same series.
void run(DrawContext& ctx, Cell* block) {
    node_t node = series_node(block);
    if (cycles::find_q(node)) draw_error("draw-infinite", block);
    cycles::Guard hold(node);
    Cursor c{*block, series_head(block), block::buffer_of(block)->length()};
    collector::Guard keep(&c.block);
    while (!c.end()) {
        Cell* v = c.peek();
        switch (TYPE_OF(v)) {
            case TYPE_WORD: {
                i32 word = alias(v);
                c.pos++;
                command(ctx, c, word);
                break;
            }
            case TYPE_SET_WORD: {
                Cell here = c.block;
                // The set-word is bound to this block positioned just after itself, so the word
                // refers to the rest of the draw block from there on.
                series_head(&here) = c.pos + 1;
                Cell w = *v;
                c.pos++;
                context::set(&w, &here);
                break;
            }
            case TYPE_BLOCK: {
                Cell inner = *v;
                c.pos++;
                run(ctx, &inner);
                break;
            }
            default: c.invalid();
        }
    }
}

}  // namespace

// Works on a guarded copy of the block cell. An Abandon from a silent error ends the run, and
// whatever was drawn before it stays on the screen.
void draw_commands(DrawContext& ctx, Cell* block) {
    Cell blk = *block;
    collector::Guard keep(&blk);
    // A block that holds itself through a word is caught by the cycle check.
    try {
        run(ctx, &blk);
    } catch (Abandon&) {
    }
}

void do_draw(Cell* block) {
    if (TYPE_OF(block) != TYPE_BLOCK || block::zs_length_q(block) == 0) return;
    // With a 0-size clip, the painting helpers in this file touch no cell. The block is still
    // checked, and its set-words are still set.
    DrawContext ctx = draw_begin(nullptr, 0, 0, Rect{0, 0, 0, 0}, 0);
    draw_commands(ctx, block);
}

namespace {

// A pair sets the range (1-based start, length) that later style values apply to, until the next
// pair. Example: on 10 cells, 3x20 gives start 2 and length 8. Before any pair, the length is 0,
// so styles change nothing.
void apply_styles(StyledLine& line, Cell* styles) {
    const Words& w = words();
    Cursor c{*styles, series_head(styles), block::buffer_of(styles)->length()};
    collector::Guard keep(&c.block);
    u32 start = 0, length = 0;
    const u32 count = static_cast<u32>(line.cells.size());
    auto each = [&](auto&& f) {
        for (u32 i = start; i < count && i < start + length; i++) f(line.cells[i]);
    };
    while (!c.end()) {
        const Cell* v = c.peek();
        c.pos++;
        u32 t = TYPE_OF(v);
        if (t == TYPE_PAIR) {
            i64 s = pair::x_of(v), n = pair::y_of(v);
            // The start is clamped to the line, so 0x5 starts at cell 0. The length is clamped to
            // the cells left after the start.
            start = static_cast<u32>(std::clamp<i64>(s - 1, 0, count));
            length = static_cast<u32>(std::clamp<i64>(n, 0, count - start));
        } else if (t == TYPE_TUPLE) {
            u32 fg = rgb_to_256(tuple_color(v));
            each([&](ScreenCell& cell) { cell.fg = fg; });
        } else if (t == TYPE_STRING || t == TYPE_INTEGER || t == TYPE_FLOAT) {
            // font name, font size: nothing on a terminal
        } else if (t == TYPE_WORD && alias(v) == w.backdrop) {
            u32 color;
            if (!opt_color(c, &color)) c.invalid();
            u32 bg = rgb_to_256(color);
            each([&](ScreenCell& cell) { cell.bg = bg; });
        } else if (t == TYPE_WORD && (alias(v) == w.bold || alias(v) == w.italic)) {
            u32 bit = alias(v) == w.bold ? ATTR_BOLD : ATTR_ITALIC;
            each([&](ScreenCell& cell) { cell.attrs |= bit; });
        } else if (t == TYPE_WORD && (alias(v) == w.underline || alias(v) == w.strike || alias(v) == w.border)) {
            // border gets bit 0: its optional colour and lit-word are consumed, and no attribute
            // is set.
            u32 bit = alias(v) == w.underline ? ATTR_UNDERLINE : alias(v) == w.strike ? ATTR_STRIKE : 0;
            opt_color(c);
            if (c.peek() && TYPE_OF(c.peek()) == TYPE_LIT_WORD) c.pos++;
            if (bit) each([&](ScreenCell& cell) { cell.attrs |= bit; });
        } else {
            // Reports at the value just consumed, the one that matched no style.
            c.invalid(c.pos - 1);
        }
    }
}

}  // namespace

// A silent error stops styling at that value. The styles applied before it stay on the line.
void draw_text_styles(StyledLine& line, Cell* styles) {
    try {
        apply_styles(line, styles);
    } catch (Abandon&) {
    }
}

}  // namespace zav::gui
