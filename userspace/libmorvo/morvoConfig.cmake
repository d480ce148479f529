# The CMake package of libmorvo: find_package(morvo 1) gives the imported
# targets morvo::morvo (shared) and morvo::morvo_static.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/morvoTargets.cmake")
