tell application "Reminders"
	set r to reminder id "x-apple-reminder://A1\"B2"
	set name of r to "Pay rent"
	set body of r to ""
	set completed of r to true
	try
		set due date of r to missing value
		return "ok"
	on error
		return "due-date-clear-unsupported"
	end try
end tell