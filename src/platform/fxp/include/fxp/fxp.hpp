#pragma once

#include <fxp/sclDataTypeProp.hpp>
#include <fxp/sclScalar.hpp>
