#pragma once
// The line a window test prints when its toolkit could not start on the
// virtual display (no test code ran). scripts/test.sh reads the text from
// this file and runs such a test once more: keep it a one-line literal.

constexpr char kDisplayFailureMarker[] = "cannot start the toolkit on display";
