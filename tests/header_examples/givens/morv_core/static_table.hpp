#pragma once

#include <set>
