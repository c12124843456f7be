// The fixture's launch service; never compiled.
