# Read by cpack once for each package it makes, with CPACK_GENERATOR naming
# the one it makes. The Debian package holds the programs component and its
# own documents, the debian component that a plain install leaves out, in
# place of the licence component: its copyright is the licence.
if(CPACK_GENERATOR STREQUAL "DEB")
  # CMakeLists.txt gives one project, all of it: build directory, project
  # name, ALL, and the subdirectory.
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 project)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${build} ${project} programs /
                                   ${build} ${project} debian /)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
