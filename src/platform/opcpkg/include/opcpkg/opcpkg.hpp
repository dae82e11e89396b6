#pragma once

// The package library in one include.
#include "opcpkg/Errors.hpp"
#include "opcpkg/Package.hpp"
#include "opcpkg/Part.hpp"
#include "opcpkg/PartName.hpp"
#include "opcpkg/PartStorageInfo.hpp"
#include "opcpkg/Relationship.hpp"
#include "opcpkg/Streams.hpp"
