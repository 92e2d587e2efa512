/*
 * Runs a freshly prepared engine on four silent samples, expecting exact zero first on the left.
 */
#include <gtest/gtest.h>
#include "engine/VoiceEngine.h"
TEST (EngineSmoke, Prepares) { VoiceEngine e; e.prepare (44100.0, 512); float l[4] {}, r[4] {}; e.process (l, r, 4); EXPECT_EQ (l[0], 0.0f); }
