// The fixture's fleet service; never compiled.
