var n: Integer;
    m: array[0..n] of Integer;
begin
end.
