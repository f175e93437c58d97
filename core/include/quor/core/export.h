#pragma once

// Symbols a module or libQuorCore makes visible to the host and to other
// libraries; everything else is built with hidden visibility.
#define QUOR_EXPORT __attribute__((visibility("default")))
