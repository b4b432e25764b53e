#pragma once
// Points, straight and circular pieces of path and extents, in millimetres: shared by the
// Gerber and Excellon readers, the outline and the picture.

namespace varnock::fab {

struct Point {
    double x = 0;
    double y = 0;
};

// A straight or circular piece of path, in mm. An arc runs from `from` to `to` about `centre`;
// `from` == `to` is a full circle.
struct Segment {
    Point from;
    Point to;
    bool arc = false;
    bool clockwise = false;
    Point centre;
};

// Length of a segment's centre line.
double Length(const Segment& segment);
// An arc's radius, and its sweep in radians, in (0, 2π]: a full circle when it starts where it
// ends.
double Radius(const Segment& arc);
double Sweep(const Segment& arc);

struct Extent {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool empty = true;
    void Add(Point p) {
        if (empty) {
            minX = maxX = p.x;
            minY = maxY = p.y;
            empty = false;
            return;
        }
        minX = p.x < minX ? p.x : minX;
        maxX = p.x > maxX ? p.x : maxX;
        minY = p.y < minY ? p.y : minY;
        maxY = p.y > maxY ? p.y : maxY;
    }
    void Add(const Segment& segment);  // arcs include their axis extremes
    double Width() const { return empty ? 0 : maxX - minX; }
    double Height() const { return empty ? 0 : maxY - minY; }
};

}  // namespace varnock::fab
