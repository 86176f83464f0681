# Run by gtkwave on a save file (gtkwave -S gtkwave_traces.tcl FILE.gtkw): prints the dump it
# opened, each trace of the window with its flags, and the time the window shows, then quits.
puts "dump [gtkwave::getDumpFileName]"
set n [gtkwave::getTotalNumTraces]
for {set i 0} {$i < $n} {incr i} {
    puts "trace [gtkwave::getTraceNameFromIndex $i] [gtkwave::getTraceFlagsFromIndex $i]"
}
puts "window [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime] [gtkwave::getMaxTime]"
gtkwave::/File/Quit
