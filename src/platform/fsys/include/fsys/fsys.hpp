#pragma once

#include <fsys/FsysExceptionBase.hpp>
#include <fsys/detail.hpp>
#include <fsys/fstream.hpp>
#include <fsys/operations.hpp>
