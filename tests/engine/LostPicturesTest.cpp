#include "engine/LostPictures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvessa;

namespace {

constexpr double kInterval = 1.0 / 30;

// One step of a scene: a picture captured after `n` the capture missed
// ('c'), the newest picture captured written ('w', also a repeat of it), the
// n-th picture captured written ('p'), a pause ('f').
struct Step {
    char op;
    uint64_t n = 0;
};

std::vector<Step> repeated(std::vector<Step> steps, int times)
{
    std::vector<Step> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Only pictures of a changing screen that no picture of the movie shows are
// lost: a picture the writer takes late, as a repeat or after the camera sync
// held it, is in the movie; a refused repeat of a still screen loses nothing;
// what the capture missed and what the writer never took are counted, and the
// log says when, in stretches of half a second or summed from shorter ones.
TEST(LostPictures, CountsOnlyPicturesTheMovieLacksAndLogsThem)
{
    struct Scene {
        const char* name;
        std::vector<Step> steps;
        int64_t lost;
        int lines; // log lines, the finish's included
    };
    const Scene scenes[] = {
        {"a page every 100 ms, each written late as a repeat, repeats refused between",
         repeated({{'c'}, {'w'}, {'w'}}, 60), 0, 0},
        {"a still screen whose repeats the writer refuses", {{'c'}, {'w'}}, 0, 0},
        {"a changing screen, 20 pictures the writer never took", std::vector<Step>{{'c'}, {'w'}} + repeated({{'c'}}, 20) + std::vector<Step>{{'c'}, {'w'}},
         20, 1},
        {"the capture missed 9 twice, 0.3 s each", {{'c', 9}, {'w'}, {'c', 9}, {'w'}}, 18, 1},
        {"the capture missed 3 once: told at the finish only with more", {{'c', 3}, {'w'}}, 3, 1},
        {"written in order after the camera sync held them", {{'c'}, {'c'}, {'c'}, {'p', 1}, {'p', 2}, {'p', 3}}, 0, 0},
        {"a picture written before a pause", {{'c'}, {'w'}, {'f'}, {'c'}, {'w'}}, 0, 0},
        {"pictures the writer refused before the pause: the movie holds the one before up to it",
         std::vector<Step>{{'c'}, {'w'}} + repeated({{'c'}}, 30) + std::vector<Step>{{'f'}, {'c'}, {'w'}}, 30, 1},
        {"too many waiting to be written still", repeated({{'c'}}, 40) + std::vector<Step>{{'w'}}, 39, 1},
    };
    for (const Scene& scene : scenes) {
        LostPictures lost;
        std::vector<uint64_t> numbers;
        int lines = 0;
        double now = 100;
        for (const Step& s : scene.steps) {
            now += kInterval;
            if (s.op == 'c')
                numbers.push_back(lost.captured(s.n, now));
            else if (s.op == 'f')
                lost.forgive(now, now, 0, kInterval);
            else if (lost.written(s.op == 'w' ? numbers.back() : numbers[s.n - 1], now, kInterval))
                ++lines;
        }
        if (lost.finish(now, kInterval))
            ++lines;
        EXPECT_EQ(lost.total(), scene.lost) << scene.name;
        EXPECT_EQ(lines, scene.lines) << scene.name;
    }
}

TEST(LostPictures, TheLinesSayHowLongAndHowMany)
{
    LostPictures lost;
    lost.written(lost.captured(0), 10, kInterval);
    for (int i = 0; i < 62; ++i)
        lost.captured(0);
    EXPECT_EQ(lost.written(lost.captured(0), 12.1, kInterval),
              QStringLiteral("[capture] no picture for 2.1 s while the screen changed: about 62 pictures lost, the last "
                             "one stands in"));
    lost.written(lost.captured(9), 20, kInterval);
    EXPECT_EQ(lost.written(lost.captured(9), 21, kInterval),
              QStringLiteral("[capture] 0.6 s of pictures lost in gaps under 0.5 s while the screen changed, over the "
                             "last 1.3 s: about 18 pictures"));
}

// The capture read nothing for the last stretch before the pause: the
// picture after it tells how many it missed, and those before the pause are
// lost; those after are no part of the movie. They used to be forgotten, with
// the pictures the writer refused before the pause.
TEST(LostPictures, WhatTheMovieLacksBeforeAPauseIsCounted)
{
    LostPictures lost;
    lost.written(lost.captured(0, 10.0), 10.0, kInterval);
    // Paused at 12 s; the next picture at 13 s missed the 89 slots between.
    lost.forgive(12.0, 13.0, 89, kInterval);
    EXPECT_EQ(lost.total(), 59);
    lost.forgive(12.0, 13.5, 14, kInterval);
    EXPECT_EQ(lost.total(), 59) << "counted once";
}
