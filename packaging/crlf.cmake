# Copies the text file IN to OUT with every line ended by CR LF, as the
# Windows package's text files are: cmake -DIN=... -DOUT=... -P crlf.cmake.
# A line already ended by CR LF keeps one CR.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
