#pragma once
// The "Noise" result view: what the denoiser took away, made visible.
//
// A pure function of two pictures already at hand (the original and a
// result), so showing it never starts a run. GUI thread or any thread; no state.

#include <QImage>

// Gain of the difference: noise of a few levels becomes plainly visible.
constexpr int kRemovedNoiseGain = 4;

// (original - result) * 4 + 128 for each of R, G and B, clamped to 0..255,
// opaque; where the two agree the picture is mid-grey. Both pictures are read
// as RGBA8888 (premultiplied pictures of an opaque photo are the same thing).
// A null picture when the sizes differ or either is null.
QImage removedNoiseImage(const QImage& original, const QImage& result);
