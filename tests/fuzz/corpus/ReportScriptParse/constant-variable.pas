function F: Integer;
const c = Result;
begin
end;

procedure P;
var k: Integer;
    a: array[1..k] of String;
begin
end;

begin
end.
