tell application "Reminders"
	set r to reminder id "x-apple-reminder://A1\"B2"
	set name of r to "Pay rent"
	set body of r to ""
	set completed of r to false
	set dueDate to current date
	set day of dueDate to 1
	set year of dueDate to 2026
	set month of dueDate to 5
	set day of dueDate to 1
	set time of dueDate to 5400
	set due date of r to dueDate
	return "ok"
end tell