# cmake -DREADELF=readelf -DPROGRAM=path -DFORTIFIED=0|1 -P hardened.cmake
# Fails, naming what is missing, unless PROGRAM is hardened as KWIL_HARDEN
# builds it: position-independent, relocations read-only after they are all
# resolved at start, stack protection, and (FORTIFIED, an optimised build)
# fortified calls into the C library.
execute_process(COMMAND ${READELF} -h -l -d --dyn-syms -W ${PROGRAM}
                OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
set(missing "")
if(NOT elf MATCHES "Type: +DYN")
  list(APPEND missing "position independence (not a DYN file)")
endif()
if(NOT elf MATCHES "GNU_RELRO")
  list(APPEND missing "read-only relocations (no GNU_RELRO segment)")
endif()
if(NOT elf MATCHES "BIND_NOW|Flags:[^\n]* NOW")
  list(APPEND missing "relocations resolved at start (no BIND_NOW)")
endif()
if(NOT elf MATCHES "__stack_chk_fail")
  list(APPEND missing "stack protection (no call of __stack_chk_fail)")
endif()
# A fortified call is the checking variant, such as __snprintf_chk.
if(FORTIFIED AND NOT elf MATCHES "__[a-z]+_chk@")
  list(APPEND missing "fortified calls (no __*_chk function)")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "${PROGRAM} lacks ${missing}")
endif()
