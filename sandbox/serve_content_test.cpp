#include "sandbox/serve_content.h"

#include <gtest/gtest.h>

#include "sandbox/raw_client.h"
