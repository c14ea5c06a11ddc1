#pragma once
// A video file's pictures turned upright: a phone video shot upright is stored on its side with a
// turn in its display matrix. Landscape pictures stored upright pass through untouched; others are
// turned, and a portrait picture is fitted into a 16:9 picture (at most 1080 high) with black sides,
// since the rest of the system works on landscape pictures. Plain values; any thread.

#include <opencv2/core.hpp>

#include <QSize>

namespace pipeline {

class UprightVideo {
public:
    // The standard image orientation tags' values.
    enum class Orientation { up = 1, down = 3, right = 6, left = 8 };

    // From a track's transform (a, b, c, d): a quarter turn is right when b > 0, else left; a half
    // turn is down; anything else is up.
    static UprightVideo fromTransform(double a, double b, double c, double d);
    // From the clockwise turn (0, 90, 180, 270) that shows the stored pictures upright.
    static UprightVideo fromTurn(int degrees);

    Orientation orientation() const { return orientation_; }
    // The stored picture's size once upright, and the size of the picture handed on.
    QSize uprightSize(QSize stored) const;
    QSize outputSize(QSize stored) const;
    // The stored picture is handed on as it is (upright landscape): no copy.
    bool passesThrough(QSize stored) const;
    // Draws the stored BGRA picture upright into `out` (of `outputSize`), black around it.
    void draw(const cv::Mat& stored, cv::Mat& out) const;

private:
    explicit UprightVideo(Orientation o)
        : orientation_(o)
    {
    }
    Orientation orientation_ = Orientation::up;
};

}  // namespace pipeline
