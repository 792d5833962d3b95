var a: array[1..5] of Integer; s: String; i, j: Integer;
function F(n: Integer): Integer;
begin
  if n <= 1 then Result := 1 else Result := n * F(n - 1);
end;
procedure P;
begin
  for i := 1 to 5 do a[i] := F(i);
  i := 0;
  while i < 3 do begin Inc(i); if i = 2 then Continue; end;
  repeat Dec(i) until i <= 0;
  case a[3] of 1..5: s := 'a'; 6: s := 'b' else s := 'c' end;
  try j := 1 div i; except s := ExceptionMessage; end;
  try s := s + #13#10 finally s := Copy(s, 1, 3) end;
  s := IIF(3 in [1, 3], UpperCase(s), Trim(s));
  Set('V', Get('V') + 1);
  MasterData1.Height := MasterData1.Height + GetFieldByLink('Clients', 'Address', 5, 0, 0) = 'поле';
end;
begin P end.
