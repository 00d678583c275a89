# cmake -DREADELF=readelf -DPROGRAM=path -DFORTIFIED=0|1 -P hardened.cmake
# Fails, naming what is missing, unless PROGRAM is hardened as KWIL_HARDEN
# builds it: position-independent, relocations read-only after they are all
# resolved at start, stack protection, and (FORTIFIED, an optimised build)
# fortified calls into the C library.
execute_process(COMMAND ${READELF} -h -l -d --dyn-syms -W ${PROGRAM}
                OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
# Each what readelf shows of a hardening, then what it is called when missing.
set(signs
  "Type: +DYN" "position independence (not a DYN file)"
  "GNU_RELRO" "read-only relocations (no GNU_RELRO segment)"
  "BIND_NOW|Flags:[^\n]* NOW" "relocations resolved at start (no BIND_NOW)"
  "__stack_chk_fail" "stack protection (no call of __stack_chk_fail)")
# A fortified call is the checking variant, such as __snprintf_chk.
if(FORTIFIED)
  list(APPEND signs "__[a-z]+_chk@" "fortified calls (no __*_chk function)")
endif()
set(missing "")
while(signs)
  list(POP_FRONT signs sign hardening)
  if(NOT elf MATCHES "${sign}")
    list(APPEND missing "${hardening}")
  endif()
endwhile()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "${PROGRAM} lacks ${missing}")
endif()
